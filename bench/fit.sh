#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times kafto /fit on 1920x1080 PNG frames against the README's route for them: ffmpeg's
# scale and pad filters writing 640x480 PNG frames, then kafto over those. Makes its input
# with ffmpeg's testsrc2 in a scratch folder (removed at the end), builds kafto in Release in
# build-bench/, checks that both routes give the same file, and prints the median of the runs.
#
#   bash bench/fit.sh            # 5 runs of each
#   bash bench/fit.sh --runs 3   # (or BENCH_RUNS=3)
set -euo pipefail
runs=${BENCH_RUNS:-5}
[ "${1:-}" = --runs ] && runs=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/deps.sh"
ensure_packages ffmpeg cmake ninja-build g++ python3 "${build_packages[@]}"
cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build-bench" --target kafto >/dev/null
kafto=$repo/build-bench/kafto/kafto
filters=$(grep -o -m1 '"scale=[^"]*"' "$repo/README.md" | tr -d '"')

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p src route
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 src/F%04d.png
cat src/* >/dev/null
results=results.txt
measure() { # TOOL COMMAND...
    local tool=$1
    shift
    sync
    python3 "$repo/bench/measure.py" "$results" HD1080PNG "$tool" /dev/null console.txt "$@"
}
for _ in $(seq "$runs"); do
    rm -f route/*
    measure "ffmpeg scale+pad" ffmpeg -nostdin -v error -y -i src/F%04d.png -vf "$filters" route/F%04d.png
    measure "kafto on its frames" "$kafto" 'route/F*.png' ROUTE
    measure "kafto /fit" "$kafto" 'src/F*.png' FIT /fit
    rm -f route/*
    measure "ffmpeg scale+pad, 1 core" taskset -c 0 ffmpeg -nostdin -v error -y -i src/F%04d.png -vf "$filters" route/F%04d.png
    measure "kafto on its frames, 1 core" taskset -c 0 "$kafto" 'route/F*.png' ROUTE
    measure "kafto /fit, 1 core" taskset -c 0 "$kafto" 'src/F*.png' FIT /fit
done
cmp ROUTE.FLI FIT.FLI && echo "   the two routes give the same file"
echo "   $(du -sh src | cut -f1) of input, $(nproc) CPUs, $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
python3 - "$results" <<'PY'
import statistics, sys
from collections import defaultdict
runs = defaultdict(list)
for line in open(sys.argv[1]):
    # bench/measure.py's fields after the tool's name, which may hold spaces: wall, user,
    # system, peak, status, cycles (user, kernel), instructions, task clock ("-" if none).
    seq, *rest = line.split()
    tool = " ".join(rest[:-9])
    wall, user, system, peak, status, _, _, _, task_clock = rest[-9:]
    cpu = float(task_clock) if task_clock != "-" else float(user) + float(system)
    runs[tool].append((float(wall), cpu, int(peak) / 1024))
print("| 100 images 1920x1080 PNG | wall s | CPU s | images/s | peak MB |")
print("|---|---:|---:|---:|---:|")
for tool, rows in runs.items():
    wall = statistics.median(r[0] for r in rows)
    cpu = statistics.median(r[1] for r in rows)
    peak = statistics.median(r[2] for r in rows)
    print(f"| {tool} | {wall:.2f} | {cpu:.2f} | {100 / wall:.0f} | {peak:.0f} |")
PY
