"""Soak benchmark of the real server: headless, 8 cameras at 1000 samples a second, each camera's focus
fed by its own serial encoder (a pseudo-terminal sending 1000 values a second, ten per write), and every
output on: TARVO 2 multicast and one unicast destination, OSC to one destination, OpenTrackIO multicast
and one destination (the unicast receivers are bound and never read, so the kernel drops what overflows).

Every interval it prints the server's resident memory, its open files, the samples sent per second per
camera (from the namespace's UDP counters, so a slow receiver does not count) and the TARVO 2 samples
received here; at the end the first and last figures and the extremes. Flat memory and files and a held
rate are what a long run should show.

Run it inside the private network namespace (it sends multicast):
    scripts/netns.sh python3 bench/soak.py --build-dir build --minutes 60 [--interval 10]
"""

import argparse
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402

CAMERAS = 8
RATE = 1000


def settings_xml(paths):
    cameras = "".join("<camera><name>Soak %d</name><focusEncoder>USB CDC %s</focusEncoder></camera>" % (i + 1, p)
                      for i, p in enumerate(paths))
    ports = "".join("<port><path>%s</path></port>" % p for p in paths)
    return ("<settings><outputrate>%d</outputrate><delayms>0.1</delayms></settings>\n"
            "<tarvo2><node><ip>127.0.0.1:47001</ip></node></tarvo2>\n"
            "<osc><destination><ip>127.0.0.1:47002</ip></destination></osc>\n"
            "<opentrackio><destination><ip>127.0.0.1:47003</ip></destination></opentrackio>\n"
            "<serialencoders>%s</serialencoders>\n<cameras>%s</cameras>\n" % (RATE, ports, cameras))


# Datagrams the server sends for one camera sample: TARVO 2 multicast and unicast, two OSC bundles,
# OpenTrackIO multicast and unicast.
DATAGRAMS_PER_SAMPLE = 6


def udp_datagrams_sent():
    """UDP datagrams sent in this network namespace so far (all of them the server's)."""
    with open("/proc/net/snmp") as f:
        lines = [line.split() for line in f if line.startswith("Udp:")]
    return int(lines[1][lines[0].index("OutDatagrams")])


def feed(masters, stop):
    """1000 values a second on every encoder, ten values per write every 10 ms."""
    value = 0
    next_at = time.monotonic()
    while not stop.is_set():
        chunk = b"".join(b"%d\r\n" % (value + k) for k in range(10))
        for fd in masters:
            try:
                os.write(fd, chunk)
            except OSError:
                pass
        value = (value + 10) % 100000
        next_at += 0.01
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            next_at = time.monotonic()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--interval", type=float, default=10.0)
    args = parser.parse_args()
    if not harness.only_loopback_network():
        print("refusing to run: start it inside scripts/netns.sh (it sends multicast)")
        return 2

    masters, paths = [], []
    for _ in range(CAMERAS):
        master, slave = os.openpty()
        paths.append(os.ttyname(slave))
        os.close(slave)
        masters.append(master)
    sinks = []
    for port in (47001, 47002, 47003):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", port))
        sinks.append(s)
    rx = harness.multicast_receiver("236.12.12.12", 60608, timeout=0.2)

    stop = threading.Event()
    feeder = threading.Thread(target=feed, args=(masters, stop), daemon=True)
    feeder.start()
    server = harness.Server(args.build_dir, settings_xml=settings_xml(paths)).start_headless()
    rows = []
    try:
        end = time.monotonic() + args.minutes * 60
        print("%8s %10s %6s %16s %16s" % ("seconds", "RSS KiB", "files", "sent/s/camera", "received/s/cam"),
              flush=True)
        started = time.monotonic()
        while time.monotonic() < end:
            count = 0
            sent_before = udp_datagrams_sent()
            window_start = time.monotonic()
            window_end = window_start + args.interval
            while time.monotonic() < window_end:
                try:
                    rx.recv(65536)
                    count += 1
                except socket.timeout:
                    pass
            if server.proc.poll() is not None:
                print("the server ended with status %s\n%s" % (server.proc.returncode, server.logs()))
                return 1
            seconds = time.monotonic() - window_start
            sent = (udp_datagrams_sent() - sent_before) / DATAGRAMS_PER_SAMPLE / CAMERAS / seconds
            row = (time.monotonic() - started, server.resident_kib(), server.open_files(), sent,
                   count / seconds / CAMERAS)
            rows.append(row)
            print("%8.0f %10d %6d %16.1f %16.1f" % row, flush=True)
    finally:
        stop.set()
        server.cleanup()
        for fd in masters:
            os.close(fd)
    if len(rows) >= 2:
        steady = rows[1:]  # the first interval includes start-up
        rss = [r[1] for r in steady]
        files = [r[2] for r in steady]
        rates = [r[3] for r in steady]
        received = [r[4] for r in steady]
        print("resident memory: %d KiB after the first interval, %d KiB at the end (min %d, max %d)"
              % (rss[0], rss[-1], min(rss), max(rss)))
        print("open files: %d after the first interval, %d at the end (min %d, max %d)"
              % (files[0], files[-1], min(files), max(files)))
        print("samples sent per second per camera: mean %.1f, lowest interval %.1f, highest %.1f (target %d)"
              % (sum(rates) / len(rates), min(rates), max(rates), RATE))
        print("TARVO 2 samples received here per second per camera: mean %.1f (the receiver shares the machine)"
              % (sum(received) / len(received)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
