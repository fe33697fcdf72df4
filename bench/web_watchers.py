#!/usr/bin/env python3
"""What 32 pages watching the event stream cost the running server: the tick rate (the kernel's count of
the datagrams it sent) and the CPU of the whole process and of the web threads, without watchers and
with 32 watchers each reading 10 status events a second, in turns within one run.

The headless server runs at 1000 samples/s with one camera and no destinations, so every tick sends two
datagrams (TARVO 2 and OpenTrackIO multicast). The watchers are plain sockets read by this script.

It sends multicast: run it inside the private network namespace:
  scripts/netns.sh python3 bench/web_watchers.py --rounds 3 build
"""

import argparse
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402
from soak import udp_datagrams_sent  # noqa: E402

DATAGRAMS_PER_TICK = 2
WATCHERS = 32
HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid, only_thread=None):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            if only_thread is not None:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    if f.read().strip() != only_thread:
                        continue
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime + stime
        except OSError:
            pass  # a thread that ended meanwhile
    return total / HZ


class Watchers:
    def __init__(self, port, token, count):
        self.stop = threading.Event()
        self.events = [0] * count
        self.threads = [threading.Thread(target=self.watch, args=(i, port, token), daemon=True) for i in range(count)]
        for t in self.threads:
            t.start()

    def watch(self, index, port, token):
        sock = socket.create_connection(("127.0.0.1", port), timeout=2)
        sock.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n\r\n"
                      % (port, token)).encode())
        while not self.stop.is_set():
            try:
                data = sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.events[index] += data.count(b"event: status\n")
        sock.close()

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join()


def measure(server, seconds):
    pid = server.proc.pid
    d0, p0, w0, t0 = udp_datagrams_sent(), cpu_seconds(pid), cpu_seconds(pid, "tarvo-web"), time.monotonic()
    time.sleep(seconds)
    d1, p1, w1, t1 = udp_datagrams_sent(), cpu_seconds(pid), cpu_seconds(pid, "tarvo-web"), time.monotonic()
    elapsed = t1 - t0
    return (d1 - d0) / DATAGRAMS_PER_TICK / elapsed, (p1 - p0) / elapsed, (w1 - w0) / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rate", type=int, default=1000)
    args = parser.parse_args()
    if not harness.only_loopback_network():
        print("refusing to run: start it inside scripts/netns.sh (it sends multicast)")
        return 2
    server = harness.Server(args.build_dir, settings_xml=harness.settings_xml(rate=args.rate)).start_headless()
    results = {"none": [], "32 watchers": []}
    try:
        token_path = os.path.join(server.data, "web-token")
        if not harness.wait_for(lambda: os.path.exists(token_path), 10):
            raise RuntimeError("no web token:\n" + server.logs())
        with open(token_path) as f:
            token = f.read().strip()
        time.sleep(3.0)
        for round_number in range(1, args.rounds + 1):
            ticks, process, web = measure(server, args.seconds)
            results["none"].append((ticks, process, web))
            print("round %d  no watchers   %8.1f ticks/s  process %.3f cores  web %.4f cores" % (
                round_number, ticks, process, web), flush=True)
            watchers = Watchers(8470, token, WATCHERS)
            time.sleep(1.0)
            before = sum(watchers.events)
            ticks, process, web = measure(server, args.seconds)
            received = (sum(watchers.events) - before) / args.seconds / WATCHERS
            watchers.close()
            results["32 watchers"].append((ticks, process, web))
            print("round %d  32 watchers   %8.1f ticks/s  process %.3f cores  web %.4f cores  (%.1f events/s each)" % (
                round_number, ticks, process, web, received), flush=True)
            time.sleep(1.0)
    finally:
        server.cleanup()
    print("\nmedians over %d rounds of %.0f s at %d/s" % (args.rounds, args.seconds, args.rate))
    for name, rows in results.items():
        print("%-12s %8.1f ticks/s (%.3f %% of the rate)  process %.3f cores  web threads %.4f cores" % (
            name, statistics.median(r[0] for r in rows), 100.0 * statistics.median(r[0] for r in rows) / args.rate,
            statistics.median(r[1] for r in rows), statistics.median(r[2] for r in rows)))
    none = statistics.median(r[1] for r in results["none"])
    watched = statistics.median(r[1] for r in results["32 watchers"])
    print("32 watchers cost %.4f of a core (process, median with minus median without)" % (watched - none))
    return 0


if __name__ == "__main__":
    sys.exit(main())
