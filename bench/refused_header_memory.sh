#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The peak memory of runs whose PNG or JPEG header says the picture is huge, ahead of 60 MB
# of data (a private chunk, bytes after the frame header), against a run over a small PNG:
# the size is checked from the header before the rest of the file is read, so a refused
# file costs no more than its header. Also a PNG whose 70 MB private chunk is passed over
# (it loads), and one whose text inflates to 80 MB (refused at the 64 MB limit).
#
#   bash bench/refused_header_memory.sh [KAFTO]   # default: this tree's build/kafto/kafto
set -euo pipefail
cd "$(dirname "$0")/.."
kafto=${1:-$PWD/build/kafto/kafto}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp tests/fixtures/diagnostics/seq64x48_ff_1.png "$scratch/SMALL.PNG"
cp tests/fixtures/diagnostics/ztxt_bomb.png "$scratch/BOMB.PNG"
python3 - "$scratch" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
def chunk(t, data):
    return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data))
small = open(d + '/SMALL.PNG', 'rb').read()
pad = b'\0' * (60 << 20)
ihdr = struct.pack('>IIBBBBB', 100000, 100000, 8, 2, 0, 0, 0)
open(d + '/HUGE.PNG', 'wb').write(small[:8] + chunk(b'IHDR', ihdr) + chunk(b'prVt', pad))
sof = b'\xff\xc0' + struct.pack('>HBHHB', 17, 8, 60000, 60000, 3) + bytes.fromhex('012200021101031101')
open(d + '/HUGE.JPG', 'wb').write(b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00' + sof + pad)
open(d + '/PRIVATE.PNG', 'wb').write(small[:33] + chunk(b'prVt', b'x' * (70 << 20)) + small[33:])
PY
printf '%-12s %8s %s\n' file "peak MB" "exit status"
for name in SMALL.PNG HUGE.PNG HUGE.JPG PRIVATE.PNG BOMB.PNG; do
    status=0
    peak=$(cd "$scratch" && /usr/bin/time -f %M "$kafto" "$name" out 2>&1 >/dev/null | tail -1) ||
        status=$?
    printf '%-12s %8.1f %s\n' "$name" "$(echo "$peak / 1024" | bc -l)" "$status"
done
