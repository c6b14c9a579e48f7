#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kafto and runs every test, installing what the build and the tests need on a Debian
# machine, so that no test skips for a missing tool. Ends with each test that skipped all the
# same and why (as root, the output-permission tests do: .ci/run runs them again as nobody).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${build_packages[@]}" "${test_packages[@]}"
# Debian's nodejs comes without npm; a node from elsewhere may bring its own.
command -v npm >/dev/null || ensure_packages npm
# The browser test's playwright-core, from the committed lock file (needs the network once).
if [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
    npm ci --prefix tests/web --no-audit --no-fund || echo "npm ci failed: the browser test will be skipped"
fi
cmake -S . -B build -G Ninja -DKAFTO_WERROR=ON
cmake --build build
summary=build/Testing/ctest-summary.txt
mkdir -p build/Testing
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" 2>&1 | tee "$summary" || status=$?

# Why a test skipped, from its output in ctest's log: GoogleTest's message after "Skipped",
# or what another test program printed.
skip_reason() {
    awk -v name="$1" '
        /^[0-9]+\/[0-9]+ Test: / {
            sub(/^[0-9]+\/[0-9]+ Test: /, "")
            mine = ($0 == name); output = 0; next
        }
        mine && /^Output:$/ { output = 1; getline; next }
        mine && /^<end of output>$/ { mine = 0; next }
        mine && output {
            if (skipping) {
                if (/^\[  SKIPPED \]/) skipping = 0
                else gtest = gtest (gtest == "" ? "" : " ") $0
            } else if (/: Skipped$/) {
                skipping = 1
            } else if ($0 != "") {
                plain = plain (plain == "" ? "" : " ") $0
            }
        }
        END { print (gtest != "" ? gtest : plain) }
    ' build/Testing/Temporary/LastTest.log
}
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$summary")
if [ -n "$skipped" ]; then
    echo
    echo "Skipped, and why:"
    while read -r name; do
        echo "  $name: $(skip_reason "$name")"
    done <<<"$skipped"
fi
exit "$status"
