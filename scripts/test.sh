#!/usr/bin/env bash
# Builds kafto and runs every test, installing what the build needs on a Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${build_packages[@]}" "${test_packages[@]}"
# The browser test's playwright-core, from the committed lock file, when npm is there.
if command -v npm >/dev/null &&
    [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
    npm ci --prefix tests/web --no-audit --no-fund || echo "npm ci failed: the browser test will be skipped"
fi
cmake -S . -B build -G Ninja -DKAFTO_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
