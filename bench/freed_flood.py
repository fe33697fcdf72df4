#!/usr/bin/env python3
"""Tick rate of the real headless server with and without a flood of 50,000 datagrams a second on a
FreeD input port, in one run: the server listens on the port, one camera takes the encoders of a stand-in
FreeD camera, and the ticks are counted by the TARVO 2 "encoder_data" datagrams that arrive (one per tick
and camera). Phases take turns, round after round: no flood; 50,000 valid D1 messages a second
(tools/freed-standin, each one updating the encoders); 50,000 malformed datagrams a second
(tools/datagram-flood, each one refused and counted). Prints each phase, then per phase the median
ticks/s and the server's CPU time per second.

It sends multicast: run it inside the private network namespace:
  scripts/netns.sh /usr/bin/python3 bench/freed_flood.py --build-dir build --rounds 3
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402

PORT = 9150
FLOOD_RATE = 50000


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rate", type=int, default=500)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    if not harness.only_loopback_network():
        print("refusing to run: start it inside scripts/netns.sh (it sends multicast)")
        return 2
    camera = harness.CameraSetting(name="Cam", focus_encoder="FreeD 1 Focus", zoom_encoder="FreeD 1 Zoom")
    settings = harness.settings_xml(rate=args.rate, cameras=[camera], freed_inputs=[PORT])
    rx = harness.multicast_receiver("236.12.12.12", 60608)
    server = harness.Server(args.build_dir, settings_xml=settings)
    standin = os.path.join(args.build_dir, "freed-standin")
    flood = os.path.join(args.build_dir, "datagram-flood")
    seconds = str(int(args.seconds + 1))
    phases = {
        "none": None,
        "valid D1": [standin, "--port", str(PORT), "--id", "1", "--focus", "5120", "--zoom", "300", "--ramp",
                     "--rate", str(FLOOD_RATE), "--seconds", seconds],
        "malformed": [flood, "--port", str(PORT), "--rate", str(FLOOD_RATE), "--seconds", seconds],
    }
    results = {}
    try:
        server.start_headless()
        harness.collect(rx, 3.0)  # start-up settles
        for round_number in range(1, args.rounds + 1):
            for name, command in phases.items():
                peer = subprocess.Popen(command, stdout=subprocess.PIPE, text=True) if command else None
                harness.collect(rx, 0.5)  # the flood gets going
                cpu_before = cpu_seconds(server.proc.pid)
                got = harness.collect(rx, args.seconds - 1.0)
                cpu = (cpu_seconds(server.proc.pid) - cpu_before) / (args.seconds - 1.0)
                reached = ""
                if peer is not None:
                    reached = peer.communicate(timeout=30)[0].strip()
                ticks = len(got) / (args.seconds - 1.0)
                results.setdefault(name, []).append((ticks, cpu))
                print("round %d  %-10s %7.1f ticks/s  server CPU %4.0f %%  %s" % (round_number, name, ticks, 100 * cpu,
                                                                               reached), flush=True)
                if server.proc.poll() is not None:
                    raise RuntimeError("the server ended:\n" + server.logs())
    finally:
        server.cleanup()
        rx.close()
    print("\nset rate %d/s; medians over %d rounds of %.0f s" % (args.rate, args.rounds, args.seconds - 1.0))
    for name, values in results.items():
        ticks = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        print("%-10s %7.1f ticks/s  (%+.2f %% of the set rate)  server CPU %4.0f %%" % (name, ticks,
                                                                                    100.0 * (ticks - args.rate) / args.rate,
                                                                                    100 * cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main())
