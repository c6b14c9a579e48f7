#!/usr/bin/env python3
"""Runs one command and appends its wall time, CPU time and peak memory to a results file.

    measure.py RESULTS SEQUENCE TOOL STDOUT STDERR COMMAND...

Appends "sequence tool wall_s user_s sys_s peak_kB status" to RESULTS. The wall time runs
from starting the command to reaping it, so it leaves this script's own start-up out; user
and system time come from the kernel's accounting of the command and everything it waited
for, in microseconds (GNU time rounds them to 10 ms, too coarse for runs of 30 ms).
"""
import os
import sys
import time


def main():
    results, seq, tool, stdout, stderr, *command = sys.argv[1:]
    with open(stdout, "wb") as out, open(stderr, "wb") as err, open(os.devnull, "rb") as nul:
        os.dup2(nul.fileno(), 0)
        os.dup2(out.fileno(), 1)
        os.dup2(err.fileno(), 2)
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    with open(results, "a") as f:
        f.write(f"{seq} {tool} {wall:.6f} {usage.ru_utime:.6f} {usage.ru_stime:.6f} "
                f"{usage.ru_maxrss} {code}\n")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
