"""The real server, headless, reads LTC from a capture device without a sound card: tools/ltc-peer plays
LTC at real-time pace into a named pipe that the ALSA plugin libasound_module_pcm_tarvopipe.so serves,
named in an .asoundrc in the server's HOME and chosen in its settings.xml <ltc> section. The OpenTrackIO
samples on the wire carry the LTC time while the signal lasts, and free-run timecode once it stops.

Prints two figures: the lock time (signal start to the first sample on the wire stamped with LTC) and
the offset between the time the peer encoded for an instant and the timecode of the samples made at
that instant (median, ms; positive when the samples run late)."""

import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import harness

GROUP, PORT = "239.135.1.1", 55555
FPS = 25
SAMPLE_RATE = 500  # the server's default output rate: 20 samples to a 25-fps frame


def frame_count(hours, minutes, seconds, frames):
    return ((hours * 60 + minutes) * 60 + seconds) * FPS + frames


def parse_label(text):
    return frame_count(int(text[0:2]), int(text[3:5]), int(text[6:8]), int(text[9:11]))


def read_peer_log(path):
    """[(monotonic seconds of the frame's first sample, frame count, audible)]"""
    frames = []
    with open(path) as f:
        for line in f:
            at, label, audible = line.split()
            frames.append((float(at), parse_label(label), audible == "1"))
    return frames


def peer_position(frames, at):
    """The peer's timecode at monotonic time `at`, in frames (with the fraction), or None before its first
    frame or while it was silent."""
    last = None
    for frame in frames:
        if frame[0] > at:
            break
        last = frame
    if last is None or not last[2]:
        return None
    return last[1] + (at - last[0]) * FPS


def drain(sock):
    """Drops what waited in the receive buffer, so that what is collected next arrives as it is sent."""
    sock.setblocking(False)
    try:
        while True:
            sock.recv(65536)
    except BlockingIOError:
        pass
    finally:
        sock.settimeout(0.2)


def wire_timecode(datagram):
    m = json.loads(datagram[16:])
    tc = m["timing"]["timecode"]
    return m, frame_count(tc["hours"], tc["minutes"], tc["seconds"], tc["frames"]), tc


def ltc_on_the_wire_then_free_run(build_dir):
    home = tempfile.mkdtemp(prefix="tarvo-ltc-home-")
    fifo = os.path.join(home, "ltc.fifo")
    os.mkfifo(fifo)
    plugin = os.path.join(build_dir, "tools", "libasound_module_pcm_tarvopipe.so")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write('pcm_type.tarvopipe { lib "%s" }\n' % plugin)
        f.write('pcm.tarvo_pipe_raw { type tarvopipe file "%s" channels 2 rate 48000 }\n' % fifo)
        f.write('pcm.tarvo_ltc { type plug slave.pcm "tarvo_pipe_raw" }\n')
    # Hours the local clock is not at, so free-run and LTC labels cannot be mistaken for each other.
    ltc_hour = (time.localtime().tm_hour + 12) % 24
    settings = harness.settings_xml() + "<ltc>\n    <device>tarvo_ltc</device>\n    <channel>2</channel>\n</ltc>\n"
    rx = harness.multicast_receiver(GROUP, PORT)
    server = harness.Server(build_dir, settings_xml=settings)
    peer = None
    try:
        server.start(wait_window=False, args=("--headless", "--status"), env={"HOME": home})
        harness.wait_for_log(server, 'Reading LTC from "tarvo_ltc" channel 2')
        before = harness.collect(rx, 1.0)
        assert before, "no OpenTrackIO datagram\n" + server.logs()
        assert all(wire_timecode(d)[2]["hours"] != ltc_hour for _, d in before), "LTC hours before any signal"

        log_path = os.path.join(home, "peer.log")
        start = "%02d:00:00:00" % ltc_hour
        drain(rx)
        signal_start = time.monotonic()
        peer = subprocess.Popen([os.path.join(build_dir, "ltc-peer"), "--pipe", fifo, "--fps", "25", "--start", start,
                                 "--channels", "2", "--channel", "2", "--stop-after", "8", "--log", log_path])
        got = harness.collect(rx, 6.0)
        frames = read_peer_log(log_path)
        stamped = [(at, d) for at, d in got if wire_timecode(d)[2]["hours"] == ltc_hour]
        assert stamped, "no sample stamped with LTC\n" + server.logs()
        lock_seconds = stamped[0][0] - signal_start
        offsets = []
        for at, d in stamped[len(stamped) // 4:]:
            m, count, tc = wire_timecode(d)
            assert m["timing"]["timecode"]["frameRate"] == {"num": 25, "denom": 1}, m["timing"]
            assert tc["dropFrame"] is False, tc
            position = count + tc.get("subFrame", 0) / (SAMPLE_RATE / FPS)
            peer_at = peer_position(frames, at)
            if peer_at is not None:
                offsets.append((position - peer_at) * 1000.0 / FPS)
        assert offsets, "no sample to compare"
        median = statistics.median(offsets)
        print("LTC lock time: %.0f ms; offset of the stamped samples from the encoded time: median %.2f ms "
              "(%d samples, 10th-90th percentile %.2f..%.2f ms)" % (
                  lock_seconds * 1000, median, len(offsets), *statistics.quantiles(offsets, n=10)[0::8]))
        # Within a frame: the samples carry the frame the peer was playing.
        assert abs(median) < 1000.0 / FPS, median
        # After the first stamped sample every sample is stamped from LTC, one frame after another.
        counts = [wire_timecode(d)[1] for _, d in stamped]
        assert all(0 <= b - a <= 1 for a, b in zip(counts, counts[1:])), counts[:50]
        harness.wait_for_log(server, "Timecode from LTC (")
        assert harness.wait_for(lambda: "(LTC)" in open(os.path.join(server.root, "stdout.txt")).read(), 10), \
            server.logs()

        # The signal stops 8 s after it began: free-run timecode again, and the engine says so.
        harness.wait_for_log(server, "LTC signal lost; reverting to free-run timecode", timeout=20)
        drain(rx)
        after = harness.collect(rx, 1.0)
        assert after and all(wire_timecode(d)[2]["hours"] != ltc_hour for _, d in after), server.logs()
        assert server.proc.poll() is None, "server ended\n" + server.logs()
    finally:
        if peer is not None:
            peer.terminate()
            peer.wait(timeout=5)
        server.cleanup()
        rx.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    harness.run_checks(ltc_on_the_wire_then_free_run, need_display=False)
