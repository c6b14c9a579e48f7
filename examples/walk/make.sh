#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the sample sequence: eight 320 x 200 frames of ffmpeg's moving test picture, stored as
# uncompressed 16-bit Targa files (ffmpeg writes run-length Targa unless told -rle 0).
set -euo pipefail
cd "$(dirname "$0")"
rm -f F*.TGA
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x200:rate=8 -frames:v 8 -pix_fmt rgb555le \
    -rle 0 F%02d.TGA
