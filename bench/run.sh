#!/usr/bin/env bash
# Times kafto against ffmpeg's QuickTime Animation coder (a run-length delta coder of 15-bit
# frames) and against the floor, reading the same files with cat. Builds kafto in Release,
# makes its own input with ffmpeg's lavfi sources in a scratch folder, runs every tool on every
# sequence interleaved, and prints the medians as a Markdown table.
#
#   bash bench/run.sh [--runs N] [--no-long] [--no-one-core] [--quick] [--keep]
#
#   --runs N        timed runs per tool and sequence (default 5, or $BENCH_RUNS)
#   --no-long       leave out the 2,000-frame sequence (flat-memory check; or BENCH_LONG=0)
#   --no-one-core   leave out the runs pinned to one CPU (taskset -c 0) and to two (taskset -c 0,1)
#                   (or BENCH_ONE_CORE=0)
#   --quick         one run, no 2,000-frame sequence
#   --keep          keep the scratch folder (input, outputs, raw timings) and print its path
set -euo pipefail
export LC_ALL=C

runs=${BENCH_RUNS:-5}
long=${BENCH_LONG:-1}
one_core=${BENCH_ONE_CORE:-1}
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=${2:-}; [ $# -lt 2 ] || shift ;;
    --runs=*) runs=${1#--runs=} ;;
    --no-long) long=0 ;;
    --no-one-core) one_core=0 ;;
    --quick) runs=1; long=0 ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
case $runs in '' | *[!0-9]* | 0) echo "--runs wants a positive number" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build-bench}

. "$repo/scripts/deps.sh"
ensure_packages ffmpeg cmake ninja-build g++ python3

echo "== building kafto (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAFTO_TESTS=OFF >/dev/null
cmake --build "$build" --target kafto >/dev/null
kafto=$build/driver/kafto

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
)
[ "$long" = 1 ] && sequences+=("LIFE2000|life=size=640x480:rate=25|bgr24||2000|TGA")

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
ffmpeg_filter() { if [ "$1" = BIG32 ]; then echo "-vf crop=640:480:0:0"; fi; }

results=$scratch/results.txt
: >"$results"

# measure SEQUENCE TOOL STDOUT COMMAND...: one timed run, its standard output going to STDOUT;
# appends "sequence tool wall_s user_s sys_s peak_kB status" to the results (bench/measure.py).
measure() {
    local seq=$1 tool=$2 stdout=$3 rc=0
    shift 3
    # Every run begins with nothing waiting to be written back: otherwise a run pays for the
    # output of the one before it (kafto, which syncs its output, right after ffmpeg's 60 MB
    # took 0.065 to 0.102 s on MANDEL instead of 0.051 to 0.061 s).
    sync
    python3 "$repo/bench/measure.py" "$results" "$seq" "$tool" "$stdout" console.txt "$@" || rc=$?
    if [ "$rc" != 0 ]; then
        echo "   $tool on $seq failed:" \
            "$(cat console.txt "$stdout" 2>/dev/null | tail -c 200 | tr '\n' ' ')"
    fi
}

# Every output of kafto must equal the first one of its sequence, threaded or pinned to a core.
check_output() {
    local seq=$1 tool=$2 file=out/$1.FLI
    [ -f "$file" ] || return 0
    if [ ! -f "ref/$seq.FLI" ]; then
        mv "$file" "ref/$seq.FLI"
    elif ! cmp -s "$file" "ref/$seq.FLI"; then
        echo "$seq $tool" >>mismatch.txt
        echo "   OUTPUT DIFFERS: $tool on $seq"
    fi
    rm -f "$file"
}

run_kafto() { # SEQUENCE TOOL [taskset...]
    local seq=$1 tool=$2
    shift 2
    measure "$seq" "$tool" kafto-console.txt "$@" "$kafto" "$seq/F*.${extension[$seq]}" "out/$seq"
    check_output "$seq" "$tool"
}

run_ffmpeg() { # SEQUENCE TOOL [taskset...]
    local seq=$1 tool=$2
    shift 2
    # shellcheck disable=SC2046 # the filter is a list of options
    measure "$seq" "$tool" /dev/null "$@" ffmpeg -nostdin -v error -y -framerate 25 -i "$seq/F%04d.${extension[$seq]}" \
        $(ffmpeg_filter "$seq") -c:v qtrle -pix_fmt rgb555be "out/$seq.mov"
}

echo "== machine"
echo "   nproc: $(nproc) (CPUs this process may run on: $(taskset -cp $$ | sed 's/.*: //'));" \
    "online: $(nproc --all); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "   kafto: $(git -C "$repo" log -1 --format='%h %s' 2>/dev/null || echo 'not a git checkout')"
echo "   $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"

# Write the new files out first (pending writeback slows the first reads down by 10x), then
# warm the page cache so that every tool, the floor included, reads from memory.
sync
for seq in "${names[@]}"; do cat "$seq"/F* >/dev/null; done

echo "== timing: $runs run(s) of every tool on every sequence, interleaved"
for ((r = 1; r <= runs; r++)); do
    echo "   run $r of $runs"
    for seq in "${names[@]}"; do
        measure "$seq" floor /dev/null cat "$seq"/F*
        run_ffmpeg "$seq" ffmpeg
        run_kafto "$seq" kafto
        if [ "$one_core" = 1 ] && [ "$seq" != LIFE2000 ]; then
            run_ffmpeg "$seq" ffmpeg-1core taskset -c 0
            run_kafto "$seq" kafto-1core taskset -c 0
            measure "$seq" floor-2cores /dev/null taskset -c 0,1 cat "$seq"/F*
            run_kafto "$seq" kafto-2cores taskset -c 0,1
        fi
    done
done

echo
counted=()
for seq in "${names[@]}"; do counted+=("$seq:${images[$seq]}"); done
python3 - "$results" "$scratch/mismatch.txt" "$(nproc)" "${counted[@]}" <<'EOF'
import os, statistics, sys
from collections import defaultdict

results, mismatch, cores = sys.argv[1], sys.argv[2], int(sys.argv[3])
images = {name: int(count) for name, count in (arg.split(":") for arg in sys.argv[4:])}
names = list(images)

runs = defaultdict(list)
for line in open(results):
    seq, tool, wall, user, sys_, rss, rc = line.split()
    runs[seq, tool].append((float(wall), float(user) + float(sys_), int(rss) / 1024, int(rc)))

def med(seq, tool):
    rows = runs.get((seq, tool))
    if not rows:
        return None
    return {
        "wall": statistics.median(r[0] for r in rows),
        "cpu": statistics.median(r[1] for r in rows),
        "peak": statistics.median(r[2] for r in rows),
        "failed": sum(1 for r in rows if r[3] != 0),
        "runs": len(rows),
    }

def ratio(a, b, key):
    if not a or not b or a["failed"] or b["failed"] or b[key] <= 0:
        return "-"
    return f"{a[key] / b[key]:.2f}"

labels = {"floor": "floor (cat)", "ffmpeg": "ffmpeg qtrle", "kafto": "kafto",
          "ffmpeg-1core": "ffmpeg, 1 core", "kafto-1core": "kafto, 1 core",
          "floor-2cores": "floor, 2 cores", "kafto-2cores": "kafto, 2 cores"}
print("| sequence | images | tool | wall s | CPU s | images/s | peak MB "
      "| wall/ffmpeg | CPU/ffmpeg | wall/floor |")
print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|")
for seq in names:
    floor = med(seq, "floor")
    for tool in ("floor", "ffmpeg", "kafto", "ffmpeg-1core", "kafto-1core", "floor-2cores",
                 "kafto-2cores"):
        m = med(seq, tool)
        if not m:
            continue
        cells = [seq, str(images[seq]), labels[tool]]
        if m["failed"]:
            cells += [f"failed {m['failed']}/{m['runs']}"] + [""] * 6
        else:
            cells += [f"{m['wall']:.3f}", f"{m['cpu']:.3f}", f"{images[seq] / m['wall']:.0f}",
                      f"{m['peak']:.1f}"]
            if tool.startswith("kafto"):
                peer = med(seq, tool.replace("kafto", "ffmpeg"))
                cells += [ratio(m, peer, "wall"), ratio(m, peer, "cpu")]
                cells += [ratio(m, floor, "wall") if tool == "kafto" else ""]
            else:
                cells += [""] * 3
        print("| " + " | ".join(cells) + " |")

print()
print(f"Medians of the runs; CPU = user + sys; peak = maximum resident set size. nproc {cores}.")
if os.path.exists(mismatch):
    print("OUTPUT DIFFERS between runs: " + ", ".join(l.strip() for l in open(mismatch)))
else:
    print("kafto's output was byte-identical in every run of each sequence"
          + (", threaded and on one core." if any(t == "kafto-1core" for _, t in runs) else "."))

# The targets of the speed work, checked against this run.
def check(label, value, limit):
    if value is None:
        print(f"  [ -- ] {label}: no figure")
        return
    print(f"  [{'pass' if value <= limit else 'FAIL'}] {label}: {value:.2f} (at most {limit:g})")

def r(seq, tool, base, key):
    a, b = med(seq, tool), med(seq, base)
    if not a or not b or a["failed"] or b["failed"] or b[key] <= 0:
        return None
    return a[key] / b[key]

# kafto by CPU count: wall, wall over the floor's (cat on as many CPUs) and CPU, and the
# threaded run's CPU over the one-core run's.
def cell(seq, tool, key, fmt):
    m = med(seq, tool)
    return fmt.format(m[key]) if m and not m["failed"] else "-"

def floor_ratio(seq, tool, floor_tool):
    v = r(seq, tool, floor_tool, "wall")
    return f"{v:.2f}" if v is not None else "-"

print(f"\nkafto by CPU count (1: taskset -c 0; 2: taskset -c 0,1; all: {cores}):\n")
print("| sequence | wall s 1 / 2 / all | wall/floor 1 / 2 / all | CPU s 1 / 2 / all "
      "| CPU all/1 | CPU/ffmpeg |")
print("|---|---:|---:|---:|---:|---:|")
for seq in names:
    if (seq, "kafto-1core") not in runs:
        continue
    tools = ("kafto-1core", "kafto-2cores", "kafto")
    walls = " / ".join(cell(seq, t, "wall", "{:.3f}") for t in tools)
    floors = " / ".join(floor_ratio(seq, t, f) for t, f in
                        zip(tools, ("floor", "floor-2cores", "floor")))
    cpus = " / ".join(cell(seq, t, "cpu", "{:.3f}") for t in tools)
    ratios = [r(seq, "kafto", "kafto-1core", "cpu"), r(seq, "kafto", "ffmpeg", "cpu")]
    threaded, peer = (f"{v:.2f}" if v is not None else "-" for v in ratios)
    print(f"| {seq} | {walls} | {floors} | {cpus} | {threaded} | {peer} |")

print("\nTargets:")
main = [seq for seq in ("TESTSRC", "MANDEL", "LIFE") if seq in names]
for seq in main:
    check(f"{seq} CPU kafto/ffmpeg", r(seq, "kafto", "ffmpeg", "cpu"), 0.15)
# With PNG and JPEG input most of the time is the decoding libraries', so those sequences
# only report their figure.
for seq in names:
    if seq.endswith(("PNG", "JPG")):
        value = r(seq, "kafto", "ffmpeg", "cpu")
        print(f"  [info] {seq} CPU kafto/ffmpeg: " + (f"{value:.2f}" if value is not None else "no figure"))
for seq in main:
    check(f"{seq} CPU threaded/one core", r(seq, "kafto", "kafto-1core", "cpu"), 1.25)
for seq in names:
    if (seq, "kafto-1core") not in runs:
        continue
    value = r(seq, "kafto-1core", "ffmpeg-1core", "wall")
    if seq.endswith(("PNG", "JPG")):
        print(f"  [info] {seq} 1 core wall kafto/ffmpeg: " + (f"{value:.2f}" if value is not None else "no figure"))
    else:
        check(f"{seq} 1 core wall kafto/ffmpeg", value, 0.1)
all_limits = {"TESTSRC": 1.0, "MANDEL": 1.5, "LIFE": 1.5}
two_limits = {"TESTSRC": 2, "LIFE": 4, "MANDEL": 5}
for seq in main:
    if cores >= 8:
        check(f"{seq} wall kafto/floor ({cores} CPUs)", r(seq, "kafto", "floor", "wall"),
              all_limits[seq])
    check(f"{seq} wall kafto/floor (2 CPUs)", r(seq, "kafto-2cores", "floor-2cores", "wall"),
          two_limits[seq])
for seq in names:
    m = med(seq, "kafto")
    check(f"{seq} kafto peak MB", m["peak"] if m and not m["failed"] else None, 64)
if "LIFE2000" in names:
    a, b = med("LIFE2000", "kafto"), med("LIFE", "kafto")
    if a and b and not a["failed"] and not b["failed"]:
        print(f"  [info] peak memory 2,000 vs 200 images: {a['peak']:.1f} MB vs {b['peak']:.1f} MB")
EOF
