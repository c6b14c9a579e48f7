#!/usr/bin/env bash
# Builds kafto and runs every test, installing what the build needs on a Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${build_packages[@]}" "${test_packages[@]}"
cmake -S . -B build -G Ninja -DKAFTO_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
