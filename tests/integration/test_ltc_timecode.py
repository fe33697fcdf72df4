"""The real server, headless, reads LTC from a capture device without a sound card (ltc_rig.py: ltc-peer
plays LTC at real-time pace into a named pipe that an ALSA plugin serves as "tarvo_ltc", named in an
.asoundrc in the server's HOME and chosen in its settings.xml <ltc> section). The OpenTrackIO samples on
the wire carry the LTC time while the signal lasts, and free-run timecode once it stops.

Prints the lock time (signal start to the first sample on the wire stamped with LTC) and the offset
between the time the peer encoded for an instant and the timecode of the samples made at that instant
(median, ms; negative when the samples' labels run behind). bench/ltc_lock.py measures both over rounds."""

import json
import os
import statistics
import time

import harness
import ltc_rig

GROUP, PORT = "239.135.1.1", 55555
SAMPLE_RATE = 500  # the server's default output rate


def timecode_of(datagram):
    return json.loads(datagram[16:])


def ltc_on_the_wire_then_free_run(build_dir):
    rig = ltc_rig.LtcRig(build_dir, channels=2)
    # Hours the local clock is not at, so free-run and LTC labels cannot be mistaken for each other.
    ltc_hour = (time.localtime().tm_hour + 12) % 24
    rx = harness.multicast_receiver(GROUP, PORT)
    server = harness.Server(build_dir, settings_xml=harness.settings_xml() + rig.settings_section(channel=2))
    try:
        server.start(wait_window=False, args=("--headless", "--status"), env={"HOME": rig.home})
        harness.wait_for_log(server, 'Reading LTC from "tarvo_ltc" channel 2')
        before = harness.collect(rx, 1.0)
        assert before, "no OpenTrackIO datagram\n" + server.logs()
        assert all(timecode_of(d)["timing"]["timecode"]["hours"] != ltc_hour for _, d in before), "LTC before a signal"

        ltc_rig.drain(rx)
        signal_start = time.monotonic()
        rig.start_peer("--fps", "25", "--start", "%02d:00:00:00" % ltc_hour, "--channels", "2", "--channel", "2",
                       "--stop-after", "8")
        got = [(at, timecode_of(d)) for at, d in harness.collect(rx, 6.0)]
        frames = rig.peer_frames("25")
        stamped = [(at, m) for at, m in got if m["timing"]["timecode"]["hours"] == ltc_hour]
        assert stamped, "no sample stamped with LTC\n" + server.logs()
        lock_seconds = stamped[0][0] - signal_start
        offsets = []
        for at, m in stamped[len(stamped) // 4:]:
            tc = m["timing"]["timecode"]
            assert tc["frameRate"] == {"num": 25, "denom": 1} and tc["dropFrame"] is False, tc
            peer_at = ltc_rig.peer_position(frames, at, "25")
            if peer_at is not None:
                offsets.append((ltc_rig.wire_position(m, "25", SAMPLE_RATE) - peer_at) * 1000.0 / 25)
        assert offsets, "no sample to compare"
        median = statistics.median(offsets)
        print("LTC lock time: %.0f ms; offset of the stamped samples from the encoded time: median %.2f ms "
              "(%d samples, 10th-90th percentile %.2f..%.2f ms)" % (
                  lock_seconds * 1000, median, len(offsets), *statistics.quantiles(offsets, n=10)[0::8]))
        # Within a frame: the samples carry the frame the peer was playing, every one of them.
        assert abs(median) < 1000.0 / 25, median
        assert all(abs(offset) < 1000.0 / 25 for offset in offsets), (min(offsets), max(offsets))
        # After the first stamped sample the timecode runs on frame after frame.
        wrong = ltc_rig.runs_on([m for _, m in stamped], "25", SAMPLE_RATE)
        assert not wrong, [[m["timing"] for _, m in stamped[i - 2:i + 2]] for i in wrong[:3]]
        harness.wait_for_log(server, "Timecode from LTC (")
        assert harness.wait_for(lambda: "(LTC)" in open(os.path.join(server.root, "stdout.txt")).read(), 10), \
            server.logs()

        # The signal stops 8 s after it began: free-run timecode again, and the engine says so.
        harness.wait_for_log(server, "LTC signal lost; reverting to free-run timecode", timeout=20)
        ltc_rig.drain(rx)
        after = harness.collect(rx, 1.0)
        assert after and all(timecode_of(d)["timing"]["timecode"]["hours"] != ltc_hour for _, d in after), \
            server.logs()
        assert server.proc.poll() is None, "server ended\n" + server.logs()
    finally:
        server.cleanup()
        rig.cleanup()
        rx.close()


def rates_told_by_spacing_and_an_overrun_on_the_wire(build_dir):
    """23.976 and 29.97 without drop-frame carry the labels of 24 and 30: the server tells them apart
    without being told, and an overrun of the capture (the peer hands 150 ms of audio over at once)
    keeps the lock and the timecode on the wire running frame after frame. The labels are stamped from
    the first frames, declared at the nominal 24 or 30 until the frames' spacing tells (some 2 s in):
    the rate on the wire changes once at most."""
    rig = ltc_rig.LtcRig(build_dir, channels=1)
    ltc_hour = (time.localtime().tm_hour + 12) % 24
    rx = harness.multicast_receiver(GROUP, PORT)
    server = harness.Server(build_dir, settings_xml=harness.settings_xml() + rig.settings_section(channel=1))
    try:
        server.start(wait_window=False, args=("--headless",), env={"HOME": rig.home})
        harness.wait_for_log(server, 'Reading LTC from "tarvo_ltc" channel 1')
        for fps, found, nominal in (("23.976", (24000, 1001, False), (24, 1, False)),
                                    ("29.97", (30000, 1001, False), (30, 1, False))):
            overruns = server.log_text().count("Audio capture overrun")
            losses = server.log_text().count("LTC signal lost")
            ltc_rig.drain(rx)
            rig.start_peer("--fps", fps, "--start", "%02d:00:00:00" % ltc_hour, "--burst-at", "4.5", "--seconds", "8")
            arrived = [(at, timecode_of(d)) for at, d in harness.collect(rx, 7.5)]
            got = [m for _, m in arrived]
            stamped = [m for m in got if m["timing"]["timecode"]["hours"] == ltc_hour]
            assert len(stamped) > 3 * SAMPLE_RATE, (fps, len(stamped), server.logs())
            declared = [(m["timing"]["timecode"]["frameRate"]["num"], m["timing"]["timecode"]["frameRate"]["denom"],
                         m["timing"]["timecode"]["dropFrame"]) for m in stamped]
            changes = declared[:1] + [rate for before, rate in zip(declared, declared[1:]) if rate != before]
            assert changes in ([nominal, found], [found]), (fps, changes)
            assert declared.count(found) > 3 * SAMPLE_RATE, (fps, declared.count(found))
            assert server.log_text().count("Audio capture overrun") > overruns, "the burst made no overrun\n" + server.logs()
            # From the lock on, through the overrun, every sample is stamped from LTC, frame after frame.
            first = got.index(stamped[0])
            assert all(m["timing"]["timecode"]["hours"] == ltc_hour for m in got[first:]), fps
            wrong = ltc_rig.runs_on(stamped, fps, SAMPLE_RATE)
            assert not wrong, (fps, [[m["timing"] for m in stamped[i - 2:i + 2]] for i in wrong[:3]])
            # And each carries the frame the peer was playing when it was sent, within a frame.
            frames = rig.peer_frames(fps)
            apart = []
            for at, m in arrived:
                peer_at = ltc_rig.peer_position(frames, at, fps)
                if m["timing"]["timecode"]["hours"] == ltc_hour and peer_at is not None:
                    apart.append(ltc_rig.wire_position(m, fps, SAMPLE_RATE) - peer_at)
            assert apart and all(abs(frames_apart) < 1 for frames_apart in apart), (fps, min(apart), max(apart))
            rig.peer.wait(timeout=10)
            rig.peer = None
            assert harness.wait_for(lambda: server.log_text().count("LTC signal lost") > losses, 10), server.logs()
        assert server.proc.poll() is None, "server ended\n" + server.logs()
    finally:
        server.cleanup()
        rig.cleanup()
        rx.close()


if __name__ == "__main__":
    harness.run_checks(ltc_on_the_wire_then_free_run, rates_told_by_spacing_and_an_overrun_on_the_wire,
                       need_display=False)
