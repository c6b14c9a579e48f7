#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs one command and appends its wall time, CPU time, cycles and peak memory to a file.

    measure.py RESULTS SEQUENCE TOOL STDOUT STDERR [--cpus LIST] COMMAND...

Appends "sequence tool wall_s user_s sys_s peak_kB status cycles_user cycles_kernel
instructions_user cpu_s" to RESULTS ("-" for a count the processor or the kernel does not
give).

The command is started as a traced child (ptrace), which stops once it has been exec'd:
--cpus (a list as taskset takes it, "0,1" or "0-3") sets its CPUs there, and the counters
are attached (perf_event_open, inherited by every thread it starts) before it runs a single
instruction of its own. The wall time runs from letting it go to reaping it. cpu_s is the
CPU time of the command's threads from then on (the task clock, in nanoseconds); user and
system time are the kernel's accounting, in microseconds, which also holds the few
milliseconds the forked copy of this script takes before exec. The peak memory is the command's own high-water mark (VmHWM), read when it
stops on its way out: the rusage maximum would also count this script's memory, as the
kernel keeps the memory of the process image before exec in it.
"""
import ctypes
import os
import signal
import struct
import sys
import time

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long
libc.syscall.restype = ctypes.c_long

PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_O_EXITKILL = 0x40, 0x100000
PTRACE_EVENT_EXIT = 6
PERF_EVENT_OPEN = 298  # x86-64
PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, PERF_COUNT_HW_INSTRUCTIONS = 0, 0, 1
PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK = 1, 1
# read_format: the value, and the times the event was enabled and counting, for scaling
# when the counters are shared.
READ_TIMES = 1 | 2
INHERIT, EXCLUDE_USER, EXCLUDE_KERNEL, EXCLUDE_HV = 1 << 1, 1 << 4, 1 << 5, 1 << 6


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def open_counter(pid, config, flags=0, kind=PERF_TYPE_HARDWARE):
    """A counting event for pid and its later threads, or None where there is none."""
    attr = bytearray(128)
    struct.pack_into("IIQQQQQ", attr, 0, kind, len(attr), config, 0, 0,
                     READ_TIMES, flags | INHERIT | EXCLUDE_HV)
    buf = (ctypes.c_char * len(attr)).from_buffer(attr)
    fd = libc.syscall(PERF_EVENT_OPEN, buf, pid, -1, -1, 8)  # PERF_FLAG_FD_CLOEXEC
    return fd if fd >= 0 else None


def read_counter(fd):
    if fd is None:
        return "-"
    value, enabled, running = struct.unpack("QQQ", os.read(fd, 24))
    os.close(fd)
    if running == 0:
        return "-"
    return str(value if running == enabled else int(value * enabled / running))


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    results, seq, tool, stdout, stderr, *command = sys.argv[1:]
    cpus = None
    if command[:1] == ["--cpus"]:
        cpus, command = parse_cpus(command[1]), command[2:]
    with open(stdout, "wb") as out, open(stderr, "wb") as err, open(os.devnull, "rb") as nul:
        pid = os.fork()
        if pid == 0:
            try:
                os.dup2(nul.fileno(), 0)
                os.dup2(out.fileno(), 1)
                os.dup2(err.fileno(), 2)
                if cpus is not None:
                    os.sched_setaffinity(0, cpus)
                if libc.ptrace(PTRACE_TRACEME, 0, None, None) != 0:
                    os.write(2, b"measure.py: this system does not let it trace the command\n")
                    os._exit(126)
                os.execvp(command[0], command)
            finally:
                os._exit(127)
    _, status = os.waitpid(pid, 0)  # stopped after exec (or exited when exec failed)
    peak, counters = 0, []
    if os.WIFSTOPPED(status):
        libc.ptrace(PTRACE_SETOPTIONS, pid, None, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
        counters = [open_counter(pid, PERF_COUNT_HW_CPU_CYCLES, EXCLUDE_KERNEL),
                    open_counter(pid, PERF_COUNT_HW_CPU_CYCLES, EXCLUDE_USER),
                    open_counter(pid, PERF_COUNT_HW_INSTRUCTIONS, EXCLUDE_KERNEL),
                    open_counter(pid, PERF_COUNT_SW_TASK_CLOCK, kind=PERF_TYPE_SOFTWARE)]
        start = time.perf_counter()
        libc.ptrace(PTRACE_CONT, pid, None, None)
        while True:
            _, status, usage = os.wait4(pid, 0)
            if not os.WIFSTOPPED(status):
                break
            stop = os.WSTOPSIG(status)
            deliver = 0
            if status >> 8 == signal.SIGTRAP | PTRACE_EVENT_EXIT << 8:
                peak = peak_kb(pid)
            elif stop != signal.SIGTRAP:  # a later exec stops with SIGTRAP: pass it over
                deliver = stop
            libc.ptrace(PTRACE_CONT, pid, None, deliver)
        wall = time.perf_counter() - start
    else:  # the command could not be started
        usage, wall = None, 0.0
    code = os.waitstatus_to_exitcode(status)
    user = usage.ru_utime if usage else 0.0
    system = usage.ru_stime if usage else 0.0
    counts = [read_counter(fd) for fd in counters] if counters else ["-"] * 4
    if counts[3] != "-":
        counts[3] = f"{int(counts[3]) / 1e9:.6f}"
    counts = " ".join(counts)
    with open(results, "a") as f:
        f.write(f"{seq} {tool} {wall:.6f} {user:.6f} {system:.6f} {peak} {code} {counts}\n")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
