#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kafto and turns the sample sequence in examples/walk into WALK.FLI, then checks the
# file with kafto-view, writes walk.html to watch it in a browser, and says how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${build_packages[@]}"
cmake -S . -B build -G Ninja
cmake --build build --target kafto kafto-view
./build/kafto/kafto 'examples/walk/F*.TGA' walk
./build/kafto-view/kafto-view --quiet WALK.FLI --html walk.html
cat <<'TXT'

WALK.FLI is written and checked. To look at it:
  open walk.html in a web browser                      # the player with WALK.FLI inside it
  ./build/kafto-view/kafto-view WALK.FLI --play        # a window that plays it (needs a display)
  ./build/kafto-view/kafto-view WALK.FLI --png frames  # one PNG per frame in frames/
or turn it into an MP4 or a GIF with the ffmpeg one-liners in README.md ("Looking at the
result").
TXT
