"""What one slow unicast destination costs the rest of the stream. The real server (headless) streams
four cameras at 1000 samples a second as TARVO 2 to its multicast group and to one unicast destination
on a link made for the run: once at full speed ("fast") and once through a 1 Mbit/s token bucket with a
network card's queue ("slow"; the destination a neighbour nobody answers), in alternating rounds. For
each it prints the median, over one-second windows, of the group datagrams received here per camera,
and the slow figures as a share of the fast ones (the aim: within 1 %), with the drops the server
reported for the slow destination.

Run it inside the private network namespace (it sends multicast and makes a pair of virtual interfaces):
    scripts/netns.sh python3 bench/slow_destination.py --build-dir build [--seconds 10] [--rounds 2]
"""

import argparse
import os
import re
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402

CAMERAS = 4
RATE = 1000
NAMES = [b"Cam %d" % (i + 1) for i in range(CAMERAS)]


def per_second_counts(rx, seconds):
    """Datagrams per camera in each whole second of the run: {name: [count, ...]}."""
    counts = {name: [0] * seconds for name in NAMES}
    start = time.monotonic()
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= seconds:
            return counts
        try:
            data = rx.recv(65536)
        except socket.timeout:
            continue
        name = data.split(b'"', 6)[5]
        window = int(time.monotonic() - start)
        if name in counts and window < seconds:
            counts[name][window] += 1


def one_round(build_dir, slow, seconds):
    with harness.slow_link(rate="1mbit" if slow else None) as far:
        destination = "%s:60608" % far
        cameras = [harness.CameraSetting(name=name.decode()) for name in NAMES]
        text = harness.settings_xml(rate=RATE, cameras=cameras, tarvo2=[destination])
        rx = harness.multicast_receiver("236.12.12.12", 60608)
        server = harness.Server(build_dir, settings_xml=text).start_headless()
        try:
            time.sleep(2.0)  # start-up, and the slow link's queue filling
            per_second_counts(rx, 1)  # what waited in the receiver
            counts = per_second_counts(rx, seconds)
            drops = re.findall(r'Dropping datagrams to "%s".*?(\d+) dropped so far' % re.escape(destination),
                               server.log_text())
            return counts, int(drops[-1]) if drops else 0
        finally:
            server.cleanup()
            rx.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    if not harness.only_loopback_network():
        print("refusing to run: interfaces other than loopback are up; start it through scripts/netns.sh",
              file=sys.stderr)
        return 2

    windows = {kind: {name: [] for name in NAMES} for kind in ("fast", "slow")}
    drops = 0
    for _ in range(args.rounds):
        for kind in ("fast", "slow"):
            counts, dropped = one_round(args.build_dir, kind == "slow", args.seconds)
            for name in NAMES:
                windows[kind][name] += counts[name]
            if kind == "slow":
                drops += dropped

    medians = {kind: [statistics.median(windows[kind][name]) for name in NAMES] for kind in windows}
    print("TARVO 2 group datagrams/s per camera received here (median of %d one-second windows), %d cameras "
          "at %d/s, one unicast destination:" % (args.seconds * args.rounds, CAMERAS, RATE))
    print("%-22s" % "destination" + "".join("%10s" % name.decode() for name in NAMES))
    for kind, label in (("fast", "fast (full speed)"), ("slow", "slow (1 Mbit/s)")):
        print("%-22s" % label + "".join("%10.0f" % value for value in medians[kind]))
    shares = [100.0 * s / f if f else 0.0 for s, f in zip(medians["slow"], medians["fast"])]
    print("%-22s" % "slow / fast" + "".join("%9.1f%%" % share for share in shares))
    print("datagrams dropped for the slow destination (last figure the server logged, per round, summed): %d" % drops)
    return 0


if __name__ == "__main__":
    sys.exit(main())
