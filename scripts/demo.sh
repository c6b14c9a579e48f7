#!/usr/bin/env bash
# Builds kafto and turns the sample sequence in examples/walk into WALK.FLI, then checks the
# file with kafto-view and says how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${build_packages[@]}"
cmake -S . -B build -G Ninja
cmake --build build --target kafto kafto-view
./build/driver/kafto 'examples/walk/F*.TGA' walk
./build/player/kafto-view --quiet WALK.FLI
cat <<'TXT'

WALK.FLI is written and checked. To look at it:
  ./build/player/kafto-view WALK.FLI --png frames    # one PNG per frame in frames/
or turn it into an MP4 or a GIF, or play it, with the ffmpeg one-liners in README.md
("Looking at the result").
TXT
