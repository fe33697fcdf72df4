#!/usr/bin/env python3
"""Ticks per second of the real program, by the kernel's count of the datagrams it sent.

Each executable given (NAME=BUILD_DIR, the folder holding tarvo-server) is started in a temporary
folder of its own with one camera and no destinations, so every tick sends exactly two datagrams (TARVO
2 and OpenTrackIO multicast), at each output rate asked for, with the window open (under the display of
$DISPLAY, e.g. xvfb-run) and with --headless. After a settling time the namespace's UDP OutDatagrams
counter is read over a window. The executables take turns, round after round, so an old and a new build
see the same machine. Prints each run, then per executable, rate and mode the median ticks/s and its
share of the set rate.

It sends multicast: run it inside the private network namespace, under a display for the window runs:
  scripts/netns.sh xvfb-run -a python3 bench/tick_rate.py --rounds 3 OLD=/tmp/old/build NEW=build

A BUILD_DIR holding tarvo-server.exe (build-windows) is run under Wine; it needs a Wine prefix of its own
with its wineserver started inside the same namespace (WINEPREFIX set; see scripts/test-windows.sh).
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "windows"))
import harness  # noqa: E402
from soak import udp_datagrams_sent  # noqa: E402

DATAGRAMS_PER_TICK = 2  # TARVO 2 and OpenTrackIO multicast, one camera


def measure(build_dir, rate, window, settle, seconds):
    settings = harness.settings_xml(rate=rate)
    if os.path.exists(os.path.join(build_dir, "tarvo-server.exe")):
        from test_windows_exe import WindowsServer  # noqa: E402 - only for Windows builds
        server = WindowsServer(build_dir, settings_xml=settings)
    else:
        server = harness.Server(build_dir, settings_xml=settings)
    try:
        if window:
            server.start()
        else:
            server.start_headless()
        time.sleep(settle)
        before, started = udp_datagrams_sent(), time.monotonic()
        time.sleep(seconds)
        sent, elapsed = udp_datagrams_sent() - before, time.monotonic() - started
        if server.proc.poll() is not None:
            raise RuntimeError("the server ended early:\n" + server.logs())
        return sent / DATAGRAMS_PER_TICK / elapsed
    finally:
        server.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+", help="NAME=BUILD_DIR")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rates", default="500,1000")
    parser.add_argument("--modes", default="window,headless")
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    if not harness.only_loopback_network():
        print("refusing to run: start it inside scripts/netns.sh (it sends multicast)")
        return 2
    builds = [b.split("=", 1) for b in args.builds]
    rates = [int(r) for r in args.rates.split(",")]
    modes = args.modes.split(",")
    if "window" in modes and not os.environ.get("DISPLAY"):
        print("no DISPLAY: the window runs are skipped (start it under xvfb-run)")
        modes = [m for m in modes if m != "window"]
    results = {}
    for round_number in range(1, args.rounds + 1):
        for rate in rates:
            for mode in modes:
                for name, build_dir in builds:
                    ticks = measure(build_dir, rate, mode == "window", args.settle, args.seconds)
                    results.setdefault((name, rate, mode), []).append(ticks)
                    print("round %d  %-8s %5d/s %-8s %8.1f ticks/s" % (round_number, name, rate, mode, ticks), flush=True)
    print("\nmedians over %d rounds of %.0f s" % (args.rounds, args.seconds))
    for (name, rate, mode), values in sorted(results.items(), key=lambda item: (item[0][1], item[0][2], item[0][0])):
        median = statistics.median(values)
        print("%-8s %5d/s %-8s %8.1f ticks/s  %6.2f %%  (lowest %.1f)" % (name, rate, mode, median,
                                                                      100.0 * median / rate, min(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
