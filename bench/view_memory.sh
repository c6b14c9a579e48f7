#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kafto-view on a large file: the peak memory and time of checking it, and with a display
# (Xvfb, started here), how soon --play shows its first frame and the player's peak memory
# over a whole --once run. The file is written here from the format's description: a first
# frame, then RECORDS delta records that each set every pixel with literal packets (about
# 620 KB a record; 1,700 make 1.05 GB).
#
#   bash bench/view_memory.sh                 # 1,700 records
#   RECORDS=6000 bash bench/view_memory.sh    # 3.7 GB
set -euo pipefail
cd "$(dirname "$0")/.."
records=${RECORDS:-1700}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAFTO_TESTS=OFF >/dev/null
cmake --build build-bench --target kafto-view >/dev/null
view=$PWD/build-bench/kafto-view/kafto-view
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

python3 - "$scratch/LARGE.FLI" "$records" <<'EOF'
import struct, sys
def bank_first(b): return 0 if b == 0 else 32768 * b - 1
def bank_last(b): return 307198 if b == 9 else 32768 * b + 32766
def record(first):
    out, packet_bytes = bytearray(struct.pack('<IHH8x', 22, 0xF1FA, 10)), 0
    for bank in range(10):
        pixels = bank_last(bank) - bank_first(bank) + 1
        longest = 127 if first else 128
        body = bytearray(struct.pack('<HBH', 1, bank, (pixels + longest - 1) // longest))
        while pixels:
            n = min(pixels, longest)
            pixels -= n
            if first:
                body += struct.pack('<BH', n, 0x4210)
                packet_bytes += 3
            else:
                body += bytes([0, 256 - n]) + b''.join(
                    struct.pack('<H', (i * 0x421) & 0x7FFF) for i in range(n))
                packet_bytes += 1 + 2 * n
        out += struct.pack('<IH', len(body), 25 if first else 27) + body
    return bytes(out), packet_bytes
path, deltas = sys.argv[1], int(sys.argv[2])
first, first_bytes = record(True)
delta, delta_bytes = record(False)
with open(path, 'wb') as f:
    size = (first_bytes + deltas * delta_bytes) & 0xFFFFFFFF
    f.write(struct.pack('<IHHHHHHH', size, 0xAF44, deltas, 640, 480, 16, 0, 0) + bytes(110))
    f.write(first)
    for _ in range(deltas):
        f.write(delta)
EOF
file=$scratch/LARGE.FLI
echo "file: $((records + 1)) frame records, $(stat -c %s "$file") bytes"
cat "$file" >/dev/null # into the page cache

/usr/bin/time -f "check (--quiet): %M KB peak, %e s" "$view" --quiet "$file"

if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "--play: Xvfb or xdotool not installed, not measured"
    exit 0
fi
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x960x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r display <&3
export DISPLAY=:$display
start=$(date +%s.%N)
"$view" --play --paused "$file" &
player=$!
until xdotool search --name '^LARGE.FLI  ' >/dev/null 2>&1; do sleep 0.01; done
echo "--play --paused: window with its first frame after $(awk "BEGIN { print $(date +%s.%N) - $start }") s"
kill "$player"
wait "$player" || true
/usr/bin/time -f "--play --once --fps 1000: %M KB peak, %e s" "$view" --play --once --fps 1000 "$file"
