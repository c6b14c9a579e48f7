#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What /round and /dither do to the pictures and to the file: for each sequence, the file's
# size, the PSNR against the images, the blurred error and the contour pixels a frame
# (bench/picture_measure.cpp says how each is measured), for the default conversion (the
# top five bits), /round and /dither; and the seconds of a run. Prints a Markdown table.
#
#   bash bench/pictures.sh            # 150 images a sequence
#   bash bench/pictures.sh --quick    # 30
#   bash bench/pictures.sh --keep     # keep the scratch folder
#
# The sequences are ffmpeg's lavfi sources at 640 x 480 as 8-bit RGB PNG files: the end-to-end
# bench's TESTSRC, MANDEL and LIFE; testsrc2, gradients and cellauto; a sky, a gradient from
# dark at the top to light below with slow waves across it that pan a pixel a frame; and the
# same sky with film grain (ffmpeg's noise filter, new in every frame).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages ffmpeg cmake ninja-build g++ libpng-dev

frames=150
keep=0
for arg in "$@"; do
    case "$arg" in
    --quick) frames=30 ;;
    --keep) keep=1 ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
    esac
done

cmake -S . -B build-bench -G Ninja -DKAFTO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target kafto kafto-view kafto_picture_measure >/dev/null
kafto=$PWD/build-bench/kafto/kafto
measure=$PWD/build-bench/bench/kafto_picture_measure

scratch=$(mktemp -d)
if [ "$keep" = 1 ]; then
    echo "scratch folder: $scratch" >&2
else
    trap 'rm -rf "$scratch"' EXIT
fi
cd "$scratch"
mkdir out

sky="geq=r='30+60*Y/H+12*sin((X+N)/97)':g='70+90*Y/H+8*sin((X+N)/131)':b='150+90*Y/H'"
# name | lavfi source | filters after it
sequences=(
    "TESTSRC|testsrc=size=640x480:rate=25|null"
    "MANDEL|mandelbrot=size=640x480:rate=25|null"
    "LIFE|life=size=640x480:rate=25|null"
    "TESTSRC2|testsrc2=size=640x480:rate=25|null"
    "GRADIENTS|gradients=size=640x480:rate=25:seed=25|null"
    "CELLAUTO|cellauto=size=640x480:rate=25:seed=25|null"
    "SKY|color=black:size=640x480:rate=25,format=rgb24|$sky"
    "GRAIN|color=black:size=640x480:rate=25,format=rgb24|$sky,noise=alls=6:allf=t"
)

echo "| sequence | conversion | bytes | bytes / default | PSNR dB | blurred error | contour pixels a frame | run s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for entry in "${sequences[@]}"; do
    IFS='|' read -r name source filters <<<"$entry"
    mkdir "$name"
    ffmpeg -nostdin -v error -f lavfi -i "$source" -frames:v "$frames" -vf "$filters" \
        -pix_fmt rgb24 "$name/F%04d.png"
    default_bytes=
    for option in default /round /dither; do
        args=()
        [ "$option" != default ] && args=("$option")
        start=$(date +%s.%N)
        "$kafto" "$name/F*.png" "out/$name" "${args[@]}" >/dev/null
        end=$(date +%s.%N)
        read -r bytes psnr blurred contours < <("$measure" "out/${name}.FLI" "$name"/F*.png)
        [ -z "$default_bytes" ] && default_bytes=$bytes
        ratio=$(awk -v a="$bytes" -v b="$default_bytes" 'BEGIN { printf "%.2f", a / b }')
        seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
        echo "| $name | $option | $bytes | $ratio | $psnr | $blurred | $contours | $seconds |"
        rm "out/${name}.FLI"
    done
    [ "$keep" = 1 ] || rm -r "$name"
done
