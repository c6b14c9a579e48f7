#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sizes and times of /small against a default run: builds kafto in Release, makes the
# sequences with ffmpeg's lavfi sources in a scratch folder, runs kafto with and without
# /small on each (interleaved, one CPU and all of them), checks with kafto-view that both
# files decode to the same frames, and prints a Markdown table of the medians.
#
#   bash bench/small.sh [--runs N] [--keep]
#
#   --runs N   timed runs per sequence and coder (default 5, or $BENCH_RUNS)
#   --keep     keep the scratch folder and print its path
set -euo pipefail
export LC_ALL=C

runs=${BENCH_RUNS:-5}
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=${2:-}; [ $# -lt 2 ] || shift ;;
    --runs=*) runs=${1#--runs=} ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
case $runs in '' | *[!0-9]* | 0) echo "--runs wants a positive number" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build-bench}

. "$repo/scripts/deps.sh"
ensure_packages ffmpeg cmake ninja-build g++ python3

echo "== building kafto and kafto-view (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAFTO_TESTS=OFF >/dev/null
cmake --build "$build" --target kafto kafto-view >/dev/null
kafto=$build/kafto/kafto
view=$build/kafto-view/kafto-view

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kafto-small.XXXXXX")
if [ "$keep" = 1 ]; then
    trap 'echo "scratch folder kept: $scratch"' EXIT
else
    trap 'rm -rf "$scratch"' EXIT
fi
cd "$scratch"
mkdir out

# name | lavfi source (640x480, 25 frames a second), 200 images each as bench/run.sh makes
# them; the random sources with a fixed seed, so that every run codes the same pictures
sequences=(
    "TESTSRC|testsrc=size=640x480:rate=25"
    "MANDEL|mandelbrot=size=640x480:rate=25"
    "LIFE|life=size=640x480:rate=25:seed=1"
    "GRADIENTS|gradients=size=640x480:rate=25:seed=1"
    "TESTSRC2|testsrc2=size=640x480:rate=25"
    "CELLAUTO|cellauto=size=640x480:rate=25:seed=1"
)
echo "== making the input in $scratch"
names=()
for entry in "${sequences[@]}"; do
    IFS='|' read -r name source <<<"$entry"
    mkdir "$name"
    ffmpeg -nostdin -v error -f lavfi -i "$source" -frames:v 200 -pix_fmt bgr24 "$name/F%04d.TGA"
    names+=("$name")
done
sync
for seq in "${names[@]}"; do cat "$seq"/F* >/dev/null; done

results=$scratch/results.txt
: >"$results"
# run SEQUENCE TOOL OUTPUT [taskset...] -- [kafto options...]
run() {
    local seq=$1 tool=$2 output=$3
    shift 3
    local pin=()
    while [ "$1" != -- ]; do pin+=("$1"); shift; done
    shift
    sync
    python3 "$repo/bench/measure.py" "$results" "$seq" "$tool" /dev/null console.txt \
        "${pin[@]}" "$kafto" "$@" "$seq/F*.TGA" "$output" ||
        echo "   $tool on $seq failed: $(tail -c 200 console.txt)"
}

echo "== timing: $runs run(s) of each coder on each sequence, interleaved"
for ((r = 1; r <= runs; r++)); do
    echo "   run $r of $runs"
    for seq in "${names[@]}"; do
        run "$seq" default "out/$seq" --
        run "$seq" small "out/$seq-SMALL" -- /small
        run "$seq" default-1core "out/$seq" taskset -c 0 --
        run "$seq" small-1core "out/$seq-SMALL" taskset -c 0 -- /small
    done
done

echo "== checking that both files decode to the same frames"
for seq in "${names[@]}"; do
    "$view" -q "out/$seq.FLI"
    "$view" -q "out/$seq-SMALL.FLI"
    if ! cmp -s <("$view" "out/$seq.FLI" --raw) <("$view" "out/$seq-SMALL.FLI" --raw); then
        echo "   FRAMES DIFFER: $seq" | tee -a differs.txt
    fi
    stat -c "$seq %s" "out/$seq.FLI" >>sizes.txt
    stat -c "$seq-SMALL %s" "out/$seq-SMALL.FLI" >>sizes.txt
done

echo
python3 - "$results" sizes.txt "${names[@]}" <<'EOF'
import statistics, sys
from collections import defaultdict

results, sizes_file, *names = sys.argv[1:]
runs = defaultdict(list)
for line in open(results):
    seq, tool, wall, user, sys_, rss, rc, *counters = line.split()
    runs[seq, tool].append((float(wall), float(user) + float(sys_)))
sizes = dict(line.split() for line in open(sizes_file))

def med(seq, tool, i):
    return statistics.median(r[i] for r in runs[seq, tool])

print("| sequence | default bytes | /small bytes | /small/default "
      "| CPU s default / /small (1 core) | ratio | CPU s default / /small (all) | ratio "
      "| wall s default / /small (all) |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
total_default = total_small = 0
for seq in names:
    d, s = int(sizes[seq]), int(sizes[seq + "-SMALL"])
    total_default += d
    total_small += s
    c1d, c1s = med(seq, "default-1core", 1), med(seq, "small-1core", 1)
    cad, cas = med(seq, "default", 1), med(seq, "small", 1)
    wad, was = med(seq, "default", 0), med(seq, "small", 0)
    print(f"| {seq} | {d:,} | {s:,} | {s / d:.3f} | {c1d:.3f} / {c1s:.3f} | {c1s / c1d:.2f} "
          f"| {cad:.3f} / {cas:.3f} | {cas / cad:.2f} | {wad:.3f} / {was:.3f} |")
print(f"| all | {total_default:,} | {total_small:,} | {total_small / total_default:.3f} "
      "| | | | | |")
print("\nMedians of the runs; CPU = user + sys of the whole run (loading, coding, writing).")
EOF
if [ -f differs.txt ]; then exit 1; fi
echo "Every /small file decodes to the frames of the default one."
