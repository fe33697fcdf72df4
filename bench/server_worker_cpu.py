#!/usr/bin/env python3
"""CPU of the real program's worker thread ("tarvo-worker") at the default output rate (500/s, one
camera), read from /proc/<pid>/task/*/stat, and of the whole process.

Each executable given is copied into a temporary folder of its own with an empty data folder (the
program then runs on its defaults) and started with --headless. After a settling time the worker's and
the process's CPU are measured over a window; the executables take turns, round after round, so an old
and a new build see the same machine. Prints per run and the median per executable, in cores (CPU
seconds per second).

The program sends multicast: run this inside a private network namespace, e.g.
  scripts/netns.sh python3 bench/server_worker_cpu.py --rounds 3 OLD=/tmp/old/tarvo-server NEW=build/tarvo-server
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(stat_path):
    with open(stat_path) as f:
        text = f.read()
    # The name may hold blanks; the fields after the closing parenthesis are fixed.
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def worker_stat(pid):
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == "tarvo-worker":
                return "/proc/%d/task/%s/stat" % (pid, tid)
    return None


def only_loopback_network():
    out = subprocess.run(["ip", "-o", "link", "show", "up"], capture_output=True, text=True).stdout
    return all(len(line.split()) < 2 or line.split()[1].rstrip(":") == "lo" for line in out.splitlines())


def measure(exe, settle, window):
    root = tempfile.mkdtemp(prefix="tarvo-cpu-")
    try:
        copy = os.path.join(root, "tarvo-server")
        shutil.copy2(exe, copy)
        os.makedirs(os.path.join(root, "data", "lensmaps"))
        with open(os.path.join(root, "log.txt"), "w") as log:
            proc = subprocess.Popen([copy, "--headless"], cwd=root, stdout=log, stderr=log)
        try:
            deadline = time.monotonic() + 10
            stat = None
            while stat is None and time.monotonic() < deadline:
                time.sleep(0.1)
                if proc.poll() is not None:
                    raise RuntimeError("%s ended early" % exe)
                stat = worker_stat(proc.pid)
            if stat is None:
                raise RuntimeError("no tarvo-worker thread in %s" % exe)
            time.sleep(settle)
            process_stat = "/proc/%d/stat" % proc.pid
            w0, p0, t0 = cpu_ticks(stat), cpu_ticks(process_stat), time.monotonic()
            time.sleep(window)
            w1, p1, t1 = cpu_ticks(stat), cpu_ticks(process_stat), time.monotonic()
            return (w1 - w0) / TICKS / (t1 - t0), (p1 - p0) / TICKS / (t1 - t0)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--window", type=float, default=10.0)
    parser.add_argument("programs", nargs="+", help="LABEL=PATH of a tarvo-server executable")
    args = parser.parse_args()
    if not only_loopback_network():
        print("this starts the server, which sends multicast: run it under scripts/netns.sh")
        return 2
    programs = [p.split("=", 1) for p in args.programs]
    results = {label: [] for label, _ in programs}
    print("%-6s %-8s %12s %12s" % ("round", "program", "worker core", "process core"), flush=True)
    for r in range(args.rounds):
        for label, path in programs:
            worker, process = measure(path, args.settle, args.window)
            results[label].append((worker, process))
            print("%-6d %-8s %12.3f %12.3f" % (r + 1, label, worker, process), flush=True)
    for label, runs in results.items():
        print("median %-8s %12.3f %12.3f" % (label, statistics.median(w for w, _ in runs),
                                              statistics.median(p for _, p in runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
