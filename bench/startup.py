#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start-up cost: the cycles a program takes for `--version`, which does nothing but start,
print and exit, so that what it costs is loading, relocating and binding the program and its
shared libraries. Each program is run in turn (the order rotated each round), `perf stat -e
cycles:u,cycles:k` counting each run; prints the medians of user, kernel and both cycles.

    python3 bench/startup.py [--runs 101] build/kafto/kafto OLD/kafto/kafto build/kafto-view/kafto-view
"""
import argparse
import statistics
import subprocess


def cycles(program):
    run = subprocess.run(
        ["perf", "stat", "-x", ",", "-e", "cycles:u,cycles:k", program, "--version"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    counts = {}
    for line in run.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] in ("cycles:u", "cycles:k"):
            counts[fields[2]] = int(fields[0])
    return counts["cycles:u"], counts["cycles:k"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=101)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    samples = {p: [] for p in args.programs}
    for program in args.programs:  # once each, untimed: the files in the page cache
        cycles(program)
    for round_number in range(args.runs):
        shift = round_number % len(args.programs)
        for program in args.programs[shift:] + args.programs[:shift]:
            samples[program].append(cycles(program))
    print(f"median of {args.runs} runs, M cycles   user  kernel   both")
    for program, runs in samples.items():
        user = statistics.median(u for u, _ in runs) / 1e6
        kernel = statistics.median(k for _, k in runs) / 1e6
        both = statistics.median(u + k for u, k in runs) / 1e6
        print(f"{program:<40} {user:6.2f} {kernel:7.2f} {both:6.2f}")


if __name__ == "__main__":
    main()
