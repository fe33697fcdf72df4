"""LTC without a sound card for the tests and benchmarks of the real server: a HOME whose .asoundrc names
a capture device "tarvo_ltc" served from a named pipe by the ALSA plugin libasound_module_pcm_tarvopipe.so
(behind "plug"), the ltc-peer generator playing into that pipe, and the arithmetic that compares the
timecode on the wire with what the peer played at the same moment."""

import os
import shutil
import socket
import subprocess
import tempfile

DEVICE = "tarvo_ltc"
RATES = {  # ltc-peer's --fps: (labelled frames per second, real frames per second, drop-frame)
    "23.976": (24, 24000 / 1001, False),
    "24": (24, 24.0, False),
    "25": (25, 25.0, False),
    "29.97": (30, 30000 / 1001, False),
    "29.97df": (30, 30000 / 1001, True),
    "30": (30, 30.0, False),
}


def frame_count(hours, minutes, seconds, frames, label_fps, drop):
    total_minutes = hours * 60 + minutes
    count = (total_minutes * 60 + seconds) * label_fps + frames
    if drop:
        count -= 2 * (total_minutes - total_minutes // 10)
    return count


def parse_label(text, label_fps, drop):
    return frame_count(int(text[0:2]), int(text[3:5]), int(text[6:8]), int(text[9:11]), label_fps, drop)


class LtcRig:
    def __init__(self, build_dir, channels=2):
        self.build_dir = build_dir = os.path.abspath(build_dir)
        self.home = tempfile.mkdtemp(prefix="tarvo-ltc-home-")
        self.fifo = os.path.join(self.home, "ltc.fifo")
        self.log = os.path.join(self.home, "peer.log")
        os.mkfifo(self.fifo)
        plugin = os.path.join(build_dir, "tools", "libasound_module_pcm_tarvopipe.so")
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm_type.tarvopipe { lib "%s" }\n' % plugin)
            f.write('pcm.tarvo_pipe_raw { type tarvopipe file "%s" channels %d rate 48000 }\n' % (self.fifo, channels))
            f.write('pcm.%s { type plug slave.pcm "tarvo_pipe_raw" }\n' % DEVICE)
        self.peer = None

    def settings_section(self, channel=2, rate=None):
        rate_line = "    <rate>%s</rate>\n" % rate if rate else ""
        return "<ltc>\n    <device>%s</device>\n    <channel>%d</channel>\n%s</ltc>\n" % (DEVICE, channel, rate_line)

    def start_peer(self, *arguments):
        self.peer = subprocess.Popen([os.path.join(self.build_dir, "ltc-peer"), "--pipe", self.fifo, "--log", self.log]
                                     + list(arguments))

    def peer_frames(self, fps):
        """[(monotonic seconds of the frame's first sample, frame count, audible)]"""
        label_fps, _, drop = RATES[fps]
        frames = []
        with open(self.log) as f:
            for line in f:
                at, label, audible = line.split()
                frames.append((float(at), parse_label(label, label_fps, drop), audible == "1"))
        return frames

    def cleanup(self):
        if self.peer is not None:
            self.peer.terminate()
            self.peer.wait(timeout=5)
        shutil.rmtree(self.home, ignore_errors=True)


def peer_position(frames, at, fps):
    """The peer's timecode at monotonic time `at` in frames (with the fraction); None before its first
    frame or while it was silent."""
    last = None
    for frame in frames:
        if frame[0] > at:
            break
        last = frame
    if last is None or not last[2]:
        return None
    return last[1] + (at - last[0]) * RATES[fps][1]


def wire_position(message, fps, sample_rate):
    """The timecode of an OpenTrackIO message in frames, with its place within the frame."""
    label_fps, real_fps, drop = RATES[fps]
    tc = message["timing"]["timecode"]
    count = frame_count(tc["hours"], tc["minutes"], tc["seconds"], tc["frames"], label_fps, drop)
    return count + tc.get("subFrame", 0) * real_fps / sample_rate


def runs_on(messages, fps, sample_rate):
    """The places where the timecode of consecutive messages does not run on with their own times
    (sampleTimestamp): it never goes back, and it moves by the frames that passed between the two,
    within one (a worker the machine held up sends fewer samples, each with its own time)."""
    real_fps = RATES[fps][1]
    wrong = []
    for i in range(1, len(messages)):
        a, b = messages[i - 1], messages[i]
        step = int(wire_position(b, fps, sample_rate)) - int(wire_position(a, fps, sample_rate))
        passed = (sample_seconds(b) - sample_seconds(a)) * real_fps
        if step < 0 or abs(step - passed) >= 1.0 + 1e-6:
            wrong.append(i)
    return wrong


def sample_seconds(message):
    stamp = message["timing"]["sampleTimestamp"]
    return stamp["seconds"] + stamp["nanoseconds"] / 1e9


def drain(sock):
    """Drops what waited in the receive buffer, so that what is collected next arrives as it is sent."""
    sock.setblocking(False)
    try:
        while True:
            sock.recv(65536)
    except (BlockingIOError, socket.timeout):
        pass
    finally:
        sock.settimeout(0.2)
