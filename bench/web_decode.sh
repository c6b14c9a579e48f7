#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the browser player's decoder in headless Chromium beside kafto-view's native one, on
# kafto's output of the TESTSRC and MANDEL sequences of bench/run.sh (200 images each, made
# with ffmpeg's lavfi sources). Builds kafto and kafto-view in Release, needs node, npm ci in
# tests/web (playwright-core) and chromium-headless-shell or chromium.
#
#   bash bench/web_decode.sh [--runs N]     (default 5, or $BENCH_RUNS)
set -euo pipefail
export LC_ALL=C

runs=${BENCH_RUNS:-5}
if [ "${1:-}" = --runs ]; then runs=${2:?--runs wants a number}; fi
case $runs in '' | *[!0-9]* | 0) echo "--runs wants a positive number" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$repo/build-bench}
. "$repo/scripts/deps.sh"
ensure_packages ffmpeg cmake ninja-build g++ nodejs chromium-headless-shell
command -v npm >/dev/null || ensure_packages npm
if [ ! -d "$repo/tests/web/node_modules/playwright-core" ]; then
    npm ci --prefix "$repo/tests/web" --no-audit --no-fund
fi

echo "== building kafto and kafto-view (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAFTO_TESTS=OFF >/dev/null
cmake --build "$build" --target kafto kafto-view >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kafto-web-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
echo "== making TESTSRC and MANDEL in $scratch"
for entry in "TESTSRC|testsrc" "MANDEL|mandelbrot"; do
    IFS='|' read -r name source <<<"$entry"
    mkdir "$name"
    ffmpeg -nostdin -v error -f lavfi -i "$source=size=640x480:rate=25" -frames:v 200 \
        -pix_fmt bgr24 "$name/F%04d.TGA"
    "$build/kafto/kafto" "$name/F*.TGA" "$name" >/dev/null
    rm -r "$name"
done
echo "   machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
node "$repo/bench/web_decode.mjs" "$build/kafto-view/kafto-view" "$runs" TESTSRC.FLI MANDEL.FLI
