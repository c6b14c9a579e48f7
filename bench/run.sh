#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times kafto against ffmpeg's QuickTime Animation coder (a run-length delta coder of 15-bit
# frames), against the floor (the inputs read on every CPU while an output of kafto's size is
# written and synced, bench/io_floor.cpp) and against cat. Builds kafto in Release, makes its
# own input with ffmpeg's lavfi sources in a scratch folder, runs every tool on every sequence
# interleaved, and prints the medians as a Markdown table.
#
#   bash bench/run.sh [--runs N] [--no-long] [--no-one-core] [--quick] [--keep] [--only A,B]
#                      [--baseline KAFTO]
#
#   --runs N        timed runs per tool and sequence (default 5, or $BENCH_RUNS)
#   --no-long       leave out the 2,000-frame sequence (flat-memory check; or BENCH_LONG=0)
#   --no-one-core   leave out the runs pinned to one CPU (CPU 0) and to two (CPUs 0 and 1)
#                   (or BENCH_ONE_CORE=0)
#   --quick         one run, no 2,000-frame sequence
#   --keep          keep the scratch folder (input, outputs, raw timings) and print its path
#   --only A,B      only the sequences named (or $BENCH_ONLY)
#   --baseline K    also time the kafto binary K (an earlier build), on all CPUs and on one,
#                   check that its output is the same and give the ratios against it (or
#                   $BENCH_BASELINE)
set -euo pipefail
export LC_ALL=C

runs=${BENCH_RUNS:-5}
long=${BENCH_LONG:-1}
one_core=${BENCH_ONE_CORE:-1}
baseline=${BENCH_BASELINE:-}
only=${BENCH_ONLY:-}
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=${2:-}; [ $# -lt 2 ] || shift ;;
    --runs=*) runs=${1#--runs=} ;;
    --no-long) long=0 ;;
    --no-one-core) one_core=0 ;;
    --quick) runs=1; long=0 ;;
    --keep) keep=1 ;;
    --baseline) baseline=${2:-}; [ $# -lt 2 ] || shift ;;
    --baseline=*) baseline=${1#--baseline=} ;;
    --only) only=${2:-}; [ $# -lt 2 ] || shift ;;
    --only=*) only=${1#--only=} ;;
    -h | --help) sed -n '2,21s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
case $runs in '' | *[!0-9]* | 0) echo "--runs wants a positive number" >&2; exit 2 ;; esac
if [ -n "$baseline" ]; then
    [ -x "$baseline" ] || { echo "--baseline: $baseline is not a program" >&2; exit 2; }
    baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build-bench}

. "$repo/scripts/deps.sh"
ensure_packages ffmpeg cmake ninja-build g++ python3

echo "== building kafto (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAFTO_TESTS=OFF >/dev/null
cmake --build "$build" --target kafto >/dev/null
kafto=$build/kafto/kafto
floor=$build/io_floor
g++ -O2 -std=c++20 -pthread "$repo/bench/io_floor.cpp" -o "$floor"
# What the machine adds to a thread's CPU when several work at once (bench/parallel_frames.cpp),
# on kafto's own loader and coder.
parallel=$build/kafto_parallel_frames
g++ -O2 -std=c++20 -pthread -I"$repo" "$repo/bench/parallel_frames.cpp" "$repo/bench/inputs.cpp" \
    "$build/encoder/libkafto_encoder.a" "$build/images/targa/libkafto_targa.a" \
    "$build/format/libkafto_format.a" "$build/kafto/libkafto_program.a" \
    "$build/system/libkafto_system.a" -o "$parallel"
# As many threads as kafto runs on Targa input here: five helpers and the writing thread.
parallel_threads=$(($(nproc) < 6 ? $(nproc) : 6))

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kafto-bench.XXXXXX")
if [ "$keep" = 1 ]; then
    trap 'echo "scratch folder kept: $scratch"' EXIT
else
    trap 'rm -rf "$scratch"' EXIT
fi
cd "$scratch"
mkdir out ref

# name | lavfi source | pixel format | extra encoder options | images | file extension
sequences=(
    "TESTSRC|testsrc=size=640x480:rate=25|bgr24||200|TGA"
    "MANDEL|mandelbrot=size=640x480:rate=25|bgr24||200|TGA"
    "LIFE|life=size=640x480:rate=25|bgr24||200|TGA"
    "TESTRAW|testsrc=size=640x480:rate=25|bgr24|-rle 0|200|TGA"
    "BIG32|testsrc=size=1024x1024:rate=25|bgra||200|TGA"
    "TESTPNG|testsrc=size=640x480:rate=25|rgb24||200|PNG"
    "MANDELPNG|mandelbrot=size=640x480:rate=25|rgb24||200|PNG"
    "TESTJPG|testsrc=size=640x480:rate=25|yuvj420p|-q:v 3|200|JPG"
    "MANDELJPG|mandelbrot=size=640x480:rate=25|yuvj420p|-q:v 3|200|JPG"
    "BIGPNG|mandelbrot=size=1024x1024:rate=25|rgb24||100|PNG"
)
[ "$long" = 1 ] && sequences+=("LIFE2000|life=size=640x480:rate=25|bgr24||2000|TGA")
if [ -n "$only" ]; then
    chosen=()
    for entry in "${sequences[@]}"; do
        case ",$only," in *",${entry%%|*},"*) chosen+=("$entry") ;; esac
    done
    [ ${#chosen[@]} -gt 0 ] || { echo "--only: no sequence called $only" >&2; exit 2; }
    sequences=("${chosen[@]}")
fi

echo "== making the input in $scratch"
names=()
declare -A images extension
for entry in "${sequences[@]}"; do
    IFS='|' read -r name source pix_fmt extra count ext <<<"$entry"
    mkdir "$name"
    # shellcheck disable=SC2086 # $extra is a list of options
    ffmpeg -nostdin -v error -f lavfi -i "$source" -frames:v "$count" -pix_fmt "$pix_fmt" \
        $extra "$name/F%04d.$ext"
    names+=("$name")
    images[$name]=$count
    extension[$name]=$ext
    printf '   %-9s %5d images, %4d MB  (%s, %s%s)\n' "$name" "$count" \
        "$(du -sm "$name" | cut -f1)" "$source" "$pix_fmt" "${extra:+, $extra}"
done

# ffmpeg gets the frame kafto makes of an image larger than 640x480: the top-left corner.
ffmpeg_filter() { case $1 in BIG*) echo "-vf crop=640:480:0:0" ;; esac; }

results=$scratch/results.txt
: >"$results"
all_cpus=$(taskset -cp $$ | sed 's/.*: //')

# measure SEQUENCE TOOL STDOUT [--cpus LIST] COMMAND...: one timed run, its standard output
# going to STDOUT; appends its line to the results (bench/measure.py). Every run starts alike:
# the outputs of the runs before removed, nothing waiting to be written back (otherwise a run
# pays for the output of the one before it: kafto right after ffmpeg's 60 MB took 0.065 to
# 0.102 s on MANDEL instead of 0.051 to 0.061 s), and the sequence's files read again, so
# that every tool reads them from memory however long they sat.
measure() {
    local seq=$1 tool=$2 stdout=$3 rc=0
    shift 3
    rm -f out/*
    sync
    cat "$seq"/F* >/dev/null
    python3 "$repo/bench/measure.py" "$results" "$seq" "$tool" "$stdout" console.txt "$@" || rc=$?
    if [ "$rc" != 0 ]; then
        echo "   $tool on $seq failed:" \
            "$(cat console.txt "$stdout" 2>/dev/null | tail -c 200 | tr '\n' ' ')"
    fi
}

# Every output of kafto (and of the baseline) must equal the one the untimed run of its
# sequence made, threaded or pinned to a core.
check_output() {
    local seq=$1 tool=$2 file=out/$1.FLI
    [ -f "$file" ] || return 0
    if ! cmp -s "$file" "ref/$seq.FLI"; then
        echo "$seq $tool" >>mismatch.txt
        echo "   OUTPUT DIFFERS: $tool on $seq"
    fi
}

# The CPUs of a tool's name: "-1core" CPU 0, "-2cores" CPUs 0 and 1, otherwise all.
cpus_of() {
    case $1 in
    *-1core) echo 0 ;;
    *-2cores) echo 0,1 ;;
    *) echo "$all_cpus" ;;
    esac
}

# run_tool SEQUENCE TOOL: one timed run of the tool, by its name.
run_tool() {
    local seq=$1 tool=$2 cpus
    cpus=$(cpus_of "$tool")
    case $tool in
    cat*) measure "$seq" "$tool" /dev/null --cpus "$cpus" cat "$seq"/F* ;;
    floor*)
        measure "$seq" "$tool" /dev/null --cpus "$cpus" "$floor" "out/$seq.FLI" \
            "$(stat -c %s "ref/$seq.FLI")" "$seq"/F*
        ;;
    ffmpeg*)
        # shellcheck disable=SC2046 # the filter is a list of options
        measure "$seq" "$tool" /dev/null --cpus "$cpus" ffmpeg -nostdin -v error -y -framerate 25 \
            -i "$seq/F%04d.${extension[$seq]}" $(ffmpeg_filter "$seq") -c:v qtrle \
            -pix_fmt rgb555be "out/$seq.mov"
        ;;
    kafto*)
        local program=$kafto
        case $tool in kafto-base*) program=$baseline ;; esac
        measure "$seq" "$tool" kafto-console.txt --cpus "$cpus" "$program" \
            "$seq/F*.${extension[$seq]}" "out/$seq"
        check_output "$seq" "$tool"
        ;;
    esac
}

# The tools timed on a sequence.
tools_of() {
    local seq=$1
    local tools=(cat floor ffmpeg kafto)
    [ -n "$baseline" ] && tools+=(kafto-base)
    if [ "$one_core" = 1 ] && [ "$seq" != LIFE2000 ]; then
        tools+=(floor-1core ffmpeg-1core kafto-1core)
        [ -n "$baseline" ] && tools+=(kafto-base-1core)
        tools+=(cat-2cores floor-2cores kafto-2cores)
    fi
    echo "${tools[@]}"
}

echo "== machine"
echo "   nproc: $(nproc) (CPUs this process may run on: $(taskset -cp $$ | sed 's/.*: //'));" \
    "online: $(nproc --all); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "   kafto: $(git -C "$repo" log -1 --format='%h %s' 2>/dev/null || echo 'not a git checkout')"
echo "   $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"

# Write the new files out first (pending writeback slows the first reads down by 10x). One
# untimed run of kafto on each sequence makes the output every later one is compared with,
# and gives the floor its output's size.
sync
for seq in "${names[@]}"; do
    "$kafto" "$seq/F*.${extension[$seq]}" "ref/$seq" >/dev/null
done

echo "== timing: $runs run(s) of every tool on every sequence, interleaved"
for ((r = 1; r <= runs; r++)); do
    echo "   run $r of $runs"
    for seq in "${names[@]}"; do
        # In an order of its own in every run, so that no tool always follows the same one
        # (rotated, kafto on one core always came right after ffmpeg and took 1.8 times the
        # kernel cycles it took with no ffmpeg run before it); seeded, so that a rerun takes
        # the same orders.
        # shellcheck disable=SC2046 # the tools are a list of words
        read -r -a tools <<<"$(python3 -c 'import random, sys
order = sys.argv[3:]
random.Random(sys.argv[1] + sys.argv[2]).shuffle(order)
print(*order)' "$r" "$seq" $(tools_of "$seq"))"
        for tool in "${tools[@]}"; do run_tool "$seq" "$tool"; done
    done
    if [ "$parallel_threads" -gt 1 ]; then
        "$parallel" --records written 200 1 "$parallel_threads" | tail -1 >>parallel.txt
    fi
done

echo
counted=()
for seq in "${names[@]}"; do counted+=("$seq:${images[$seq]}"); done
python3 - "$results" "$scratch/mismatch.txt" "$(nproc)" "$scratch/parallel.txt" "${counted[@]}" <<'EOF'
import os, statistics, sys
from collections import defaultdict

results, mismatch, cores, parallel = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
images = {name: int(count) for name, count in (arg.split(":") for arg in sys.argv[5:])}
names = list(images)

def number(text):
    return None if text == "-" else float(text)

runs = defaultdict(list)
for line in open(results):
    seq, tool, wall, user, sys_, rss, rc, cycles_u, cycles_k, instructions, cpu = line.split()
    task_clock = number(cpu)
    runs[seq, tool].append({
        "wall": float(wall),
        "cpu": task_clock if task_clock is not None else float(user) + float(sys_),
        "peak": int(rss) / 1024,
        "cycles_u": number(cycles_u),
        "cycles_k": number(cycles_k),
        "instructions": number(instructions),
        "rc": int(rc),
    })

def med(seq, tool):
    rows = runs.get((seq, tool))
    if not rows:
        return None
    m = {"failed": sum(1 for r in rows if r["rc"] != 0), "runs": len(rows)}
    for key in ("wall", "cpu", "peak", "cycles_u", "cycles_k", "instructions"):
        values = [r[key] for r in rows if r[key] is not None]
        m[key] = statistics.median(values) if values else None
    return m

def r(seq, tool, base, key):
    a, b = med(seq, tool), med(seq, base)
    if not a or not b or a["failed"] or b["failed"] or not a[key] or not b[key]:
        return None
    return a[key] / b[key]

def fmt(value, form="{:.2f}"):
    return form.format(value) if value is not None else "-"

def mega(value):
    return f"{value / 1e6:.0f}" if value is not None else "-"

labels = {"cat": "cat", "floor": "floor", "ffmpeg": "ffmpeg qtrle", "kafto": "kafto",
          "kafto-base": "kafto, baseline", "floor-1core": "floor, 1 core",
          "ffmpeg-1core": "ffmpeg, 1 core", "kafto-1core": "kafto, 1 core",
          "kafto-base-1core": "kafto baseline, 1 core", "cat-2cores": "cat, 2 cores",
          "floor-2cores": "floor, 2 cores", "kafto-2cores": "kafto, 2 cores"}
# The floor and cat a run's wall time is held against: the ones on as many CPUs (cat reads on
# one thread, so its all-CPU figure stands for one CPU too).
floors = {"kafto": ("floor", "cat"), "kafto-1core": ("floor-1core", "cat"),
          "kafto-2cores": ("floor-2cores", "cat-2cores")}
print("| sequence | images | tool | wall s | CPU s | Mcycles user | Mcycles kernel | images/s "
      "| peak MB | wall/ffmpeg | CPU/ffmpeg | wall/floor | wall/cat |")
print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for seq in names:
    for tool in labels:
        m = med(seq, tool)
        if not m:
            continue
        cells = [seq, str(images[seq]), labels[tool]]
        if m["failed"]:
            cells += [f"failed {m['failed']}/{m['runs']}"] + [""] * 9
        else:
            cells += [f"{m['wall']:.3f}", f"{m['cpu']:.3f}", mega(m["cycles_u"]),
                      mega(m["cycles_k"]), f"{images[seq] / m['wall']:.0f}",
                      f"{m['peak']:.1f}"]
            if tool in floors:
                peer = tool.replace("kafto", "ffmpeg")
                cells += [fmt(r(seq, tool, peer, "wall")), fmt(r(seq, tool, peer, "cpu"))]
                cells += [fmt(r(seq, tool, f, "wall")) for f in floors[tool]]
            else:
                cells += [""] * 4
        print("| " + " | ".join(cells) + " |")

print()
print(f"Medians of the runs; CPU = the task clock of the command's threads; cycles from the "
      f"processor's counter; peak = the command's own resident high-water mark. nproc {cores}.")
if os.path.exists(mismatch):
    print("OUTPUT DIFFERS between runs: " + ", ".join(l.strip() for l in open(mismatch)))
else:
    print("kafto's output was byte-identical in every run of each sequence"
          + (", threaded and on one core" if any(t == "kafto-1core" for _, t in runs) else "")
          + (", and the baseline's the same" if any(t == "kafto-base" for _, t in runs) else "")
          + ".")

def check(label, value, limit):
    if value is None:
        print(f"  [ -- ] {label}: no figure")
        return
    print(f"  [{'pass' if value <= limit else 'FAIL'}] {label}: {value:.2f} (at most {limit:g})")

def info(label, value):
    print(f"  [info] {label}: " + fmt(value))

# kafto by CPU count: wall, wall over the floor's and over cat's on as many CPUs, CPU, cycles,
# and the threaded run's CPU over the one-core run's.
tools = ("kafto-1core", "kafto-2cores", "kafto")
def cells(seq, key, form):
    return " / ".join(fmt((med(seq, t) or {}).get(key), form) for t in tools)

print(f"\nkafto by CPU count (1: CPU 0; 2: CPUs 0 and 1; all: {cores}):\n")
print("| sequence | wall s 1 / 2 / all | wall/floor 1 / 2 / all | wall/cat 1 / 2 / all "
      "| CPU s 1 / 2 / all | Mcycles 1 / 2 / all | CPU all/1 | CPU/ffmpeg |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for seq in names:
    if (seq, "kafto-1core") not in runs:
        continue
    walls = cells(seq, "wall", "{:.3f}")
    over_floor = " / ".join(fmt(r(seq, t, floors[t][0], "wall")) for t in tools)
    over_cat = " / ".join(fmt(r(seq, t, floors[t][1], "wall")) for t in tools)
    cpus = cells(seq, "cpu", "{:.3f}")
    cycles = []
    for t in tools:
        m = med(seq, t)
        both = m and m["cycles_u"] is not None and m["cycles_k"] is not None
        cycles.append(mega(m["cycles_u"] + m["cycles_k"]) if both else "-")
    threaded = fmt(r(seq, "kafto", "kafto-1core", "cpu"))
    peer = fmt(r(seq, "kafto", "ffmpeg", "cpu"))
    print(f"| {seq} | {walls} | {over_floor} | {over_cat} | {cpus} | {' / '.join(cycles)} "
          f"| {threaded} | {peer} |")

print("\nTargets:")
main = [seq for seq in ("TESTSRC", "MANDEL", "LIFE") if seq in names]
decoded = [seq for seq in names if seq.endswith(("PNG", "JPG"))]
for seq in main:
    check(f"{seq} CPU kafto/ffmpeg", r(seq, "kafto", "ffmpeg", "cpu"), 0.15)
# With PNG and JPEG input most of the time is the decoding libraries', so those sequences
# only report their figure against ffmpeg; their targets are against the baseline.
for seq in decoded:
    info(f"{seq} CPU kafto/ffmpeg", r(seq, "kafto", "ffmpeg", "cpu"))
threaded_limits = {"TESTSRC": 1.35, "MANDEL": 1.25, "LIFE": 1.25}
for seq in main:
    check(f"{seq} CPU threaded/one core", r(seq, "kafto", "kafto-1core", "cpu"),
          threaded_limits[seq])
# The same figure for a thread's loads and codings with nothing shared, one per run: how much
# of the threaded runs' CPU the machine takes by itself.
machine = [line.split() for line in open(parallel)] if os.path.exists(parallel) else []
if machine:
    shares = sorted(float(cells[2]) for cells in machine)
    print(f"  [info] the machine's own CPU on {machine[0][0]} threads over one, nothing shared "
          f"(kafto_parallel_frames): {statistics.median(shares):.2f} "
          f"(runs {' '.join(f'{x:.2f}' for x in shares)})")
for seq in names:
    if (seq, "kafto-1core") not in runs:
        continue
    value = r(seq, "kafto-1core", "ffmpeg-1core", "wall")
    if seq in decoded:
        info(f"{seq} 1 core wall kafto/ffmpeg", value)
    else:
        check(f"{seq} 1 core wall kafto/ffmpeg", value, 0.1)
for seq in main:
    if cores >= 8:
        check(f"{seq} wall kafto/floor ({cores} CPUs)", r(seq, "kafto", "floor", "wall"), 2)
    info(f"{seq} wall kafto/floor (2 CPUs)", r(seq, "kafto-2cores", "floor-2cores", "wall"))
    info(f"{seq} wall kafto/cat ({cores} CPUs)", r(seq, "kafto", "cat", "wall"))
for seq in decoded:
    if (seq, "kafto-base") in runs:
        check(f"{seq} 1 core CPU kafto/baseline",
              r(seq, "kafto-1core", "kafto-base-1core", "cpu"), 0.8)
        check(f"{seq} wall kafto/baseline ({cores} CPUs)",
              r(seq, "kafto", "kafto-base", "wall"), 0.7)
for seq in names:
    m = med(seq, "kafto")
    check(f"{seq} kafto peak MB", m["peak"] if m and not m["failed"] else None, 64)
if "LIFE2000" in names:
    a, b = med("LIFE2000", "kafto"), med("LIFE", "kafto")
    if a and b and not a["failed"] and not b["failed"]:
        print(f"  [info] peak memory 2,000 vs 200 images: {a['peak']:.1f} MB vs {b['peak']:.1f} MB")
EOF
