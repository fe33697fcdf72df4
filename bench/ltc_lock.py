#!/usr/bin/env python3
"""LTC lock time and stamping offset of the real program, headless, from a capture device without a
sound card (tests/integration/ltc_rig.py: ltc-peer into a named pipe served by the ALSA pipe plugin).

Per frame rate and round: the server is started with the device chosen and no signal; then the peer
starts playing. Lock time: from the peer's start to the first OpenTrackIO sample on the wire stamped
with the LTC time. Offset: for each sample over the next seconds, its timecode (with its place within the
frame) less the time the peer was playing when it arrived, in ms; negative when the labels run behind.
Prints each run, then per rate the median lock time and the median offset.

It sends multicast: run it inside the private network namespace:
  scripts/netns.sh python3 bench/ltc_lock.py --build-dir build --rounds 3
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402
import ltc_rig  # noqa: E402

GROUP, PORT = "239.135.1.1", 55555
SAMPLE_RATE = 500
PINNED = {"29.97": "29.97"}  # rates the signal cannot tell apart from another


def measure(build_dir, fps, seconds):
    rig = ltc_rig.LtcRig(build_dir, channels=1)
    hour = (time.localtime().tm_hour + 12) % 24
    rx = harness.multicast_receiver(GROUP, PORT)
    server = harness.Server(build_dir, settings_xml=harness.settings_xml()
                            + rig.settings_section(channel=1, rate=PINNED.get(fps)))
    try:
        server.start(wait_window=False, args=("--headless",), env={"HOME": rig.home})
        harness.wait_for_log(server, 'Reading LTC from "tarvo_ltc"')
        harness.collect(rx, 0.5)
        ltc_rig.drain(rx)
        start = time.monotonic()
        rig.start_peer("--fps", fps, "--start", "%02d:08:50:00" % hour)
        got = [(at, json.loads(d[16:])) for at, d in harness.collect(rx, seconds)]
        stamped = [(at, m) for at, m in got if m["timing"]["timecode"]["hours"] == hour]
        if not stamped:
            return None, None
        frames = rig.peer_frames(fps)
        real_fps = ltc_rig.RATES[fps][1]
        offsets = []
        for at, m in stamped[len(stamped) // 4:]:
            peer = ltc_rig.peer_position(frames, at, fps)
            if peer is not None:
                offsets.append((ltc_rig.wire_position(m, fps, SAMPLE_RATE) - peer) * 1000.0 / real_fps)
        return stamped[0][0] - start, statistics.median(offsets) if offsets else None
    finally:
        server.cleanup()
        rig.cleanup()
        rx.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5.0, help="signal measured per run")
    parser.add_argument("--fps", nargs="*", default=["25", "29.97df", "30", "24", "29.97"])
    args = parser.parse_args()
    if not harness.only_loopback_network():
        print("Run it inside the private network namespace: scripts/netns.sh python3 bench/ltc_lock.py")
        return 2
    results = {fps: [] for fps in args.fps}
    for round_number in range(args.rounds):
        for fps in args.fps:
            lock, offset = measure(args.build_dir, fps, args.seconds)
            results[fps].append((lock, offset))
            print("round %d  %-8s lock %s  offset %s" % (
                round_number + 1, fps, "--" if lock is None else "%.0f ms" % (lock * 1000),
                "--" if offset is None else "%.2f ms" % offset), flush=True)
    print("\nrate      median lock   median offset")
    for fps, runs in results.items():
        locks = [lock * 1000 for lock, _ in runs if lock is not None]
        offsets = [offset for _, offset in runs if offset is not None]
        print("%-8s  %8s      %8s" % (fps, "%.0f ms" % statistics.median(locks) if locks else "--",
                                      "%.2f ms" % statistics.median(offsets) if offsets else "--"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
