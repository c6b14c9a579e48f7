#!/usr/bin/env bash
# Builds kafto and turns the sample sequence in examples/walk into walk.FLI.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${build_packages[@]}"
cmake -S . -B build -G Ninja
cmake --build build --target kafto
./build/driver/kafto 'examples/walk/F*.TGA' walk
