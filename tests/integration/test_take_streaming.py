"""A take of more than 2 GB played by the real server, without a window and (with a display) with one.

The take is made by take-generator (the recorder's own message writer, camera "Gen", 23.976 frames a
second, 200 samples a second) in the server's temporary folder and deleted with it. `--headless
--status --play` streams it: the server's resident memory, read from /proc while it loads and plays
for some seconds, stays within 64 MB of the same server's when idle; the samples on the wire are the
take's, in order, and declare its rate (24000/1001); the status lines, whose "slowest frame" is the
longest time between two passes of the main loop (the window's frame time when it has one), are printed
against the 100 ms target while the take loads and plays, and must show no freeze; with a display the
window, playing the same take, is watched the same way through the web status."""

import json
import os
import re
import shutil
import subprocess
import time

import harness
import web_client

TAKE_BYTES = 2 * 1024 ** 3 + 1024 ** 2
RATE = 200
GROWTH_LIMIT_KIB = 64 * 1024
FRAME_TARGET_MS = 100  # printed against: the figures on a quiet machine
FREEZE_MS = 1000  # asserted: a take read on the main thread froze it for seconds, a busy machine does not


def idle_resident_kib(build_dir):
    """The resident memory of the same server, settled, when it plays nothing."""
    server = harness.Server(build_dir, settings_xml=harness.settings_xml(rate=RATE))
    try:
        server.start(wait_window=False, args=("--headless", "--status", "--data-dir", server.data))
        time.sleep(3.0)
        assert server.proc.poll() is None, server.logs()
        return server.resident_kib()
    finally:
        server.stop()
        server.cleanup()


def two_gigabyte_take_streams_in_bounded_memory(build_dir):
    server = harness.Server(build_dir, settings_xml=harness.settings_xml(rate=RATE))
    free = shutil.disk_usage(server.root).free
    if free < TAKE_BYTES + 1024 ** 3:
        server.cleanup()
        print("SKIPPED two_gigabyte_take_streams_in_bounded_memory: %.1f GB free where the take would go" % (free / 1024 ** 3))
        return
    baseline = idle_resident_kib(build_dir)
    rx = harness.multicast_receiver("239.135.1.1", 55555)
    take = os.path.join(server.root, "long_take.jsonl")
    try:
        made = time.monotonic()
        result = subprocess.run([os.path.join(build_dir, "take-generator"), take, str(TAKE_BYTES), "--rate", "24000/1001",
                                 "--samples-per-second", str(RATE)], capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr
        print("%s in %.1f s" % (result.stdout.strip(), time.monotonic() - made))
        assert os.path.getsize(take) >= 2 * 1024 ** 3

        harness.collect(rx, 0.2)
        server.start(wait_window=False, args=("--headless", "--status", "--play", take, "--data-dir", server.data))
        resident, got = [], []
        end = time.monotonic() + 9
        while time.monotonic() < end:
            got.extend(harness.collect(rx, 0.25))
            assert server.proc.poll() is None, server.logs()
            resident.append(server.resident_kib())
        growth = max(resident) - baseline
        print("resident memory: idle %d KiB, playing %d..%d KiB (growth %.1f MB, limit %d MB)" % (
            baseline, min(resident), max(resident), growth / 1024, GROWTH_LIMIT_KIB // 1024))
        assert growth < GROWTH_LIMIT_KIB, (baseline, resident)

        played = [json.loads(d[16:]) for _, d in got]
        played = [m for m in played if m["static"]["camera"]["label"] == "Gen"]
        assert len(played) > 5 * RATE, "%d samples of the take in 9 s\n%s" % (len(played), server.logs())
        rates = {(m["timing"]["timecode"]["frameRate"]["num"], m["timing"]["timecode"]["frameRate"]["denom"]) for m in played}
        assert rates == {(24000, 1001)}, rates
        # In order, none missing: the generator's focus count goes up by one a sample.
        focus = [m["lens"]["rawEncoders"]["focus"] for m in played]
        assert focus[0] == 0 and focus == list(range(len(focus))), focus[:20]

        server.stop()
        stdout = open(os.path.join(server.root, "stdout.txt")).read()
        slowest = [float(x) for x in re.findall(r"slowest frame (\d+) ms", stdout)]
        print("slowest frame per status line (ms, target %d):" % FRAME_TARGET_MS, slowest)
        assert len(slowest) >= 3 and "playing take long_take.jsonl" in stdout, stdout[-2000:]
        assert max(slowest) < FREEZE_MS, slowest
        log = server.log_text()
        assert "Playing long_take.jsonl" in log, log[-2000:]

        if os.environ.get("DISPLAY"):
            # The same take in the window (--play without --headless): its frames keep coming while the
            # take loads and plays.
            windowed = harness.Server(build_dir, settings_xml=harness.settings_xml(rate=RATE))
            try:
                windowed.start(args=("--play", take, "--data-dir", windowed.data))
                web = web_client.Web(windowed)
                web.wait_ready()
                frames, playback = [], set()
                time.sleep(1.5)  # past the window's own start (its fonts, its first frames)
                end = time.monotonic() + 5
                while time.monotonic() < end:
                    status, body = web.request("GET", "/api/status")
                    assert status == 200, body
                    frames.append(body["slowestFrameMs"])
                    playback.add(body["take"]["playback"])
                    time.sleep(0.5)
                assert windowed.proc.poll() is None, windowed.logs()
                print("window: slowest frame over the last second, every 0.5 s (ms, target %d):" % FRAME_TARGET_MS, frames)
                assert "playing" in playback, (playback, windowed.logs())
                assert max(frames) < FREEZE_MS, frames
            finally:
                if windowed.proc is not None and windowed.proc.poll() is None:
                    windowed.stop()
                windowed.cleanup()
    finally:
        rx.close()
        if server.proc is not None and server.proc.poll() is None:
            server.stop()
        if os.path.exists(take):
            os.remove(take)
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(two_gigabyte_take_streams_in_bounded_memory, need_display=False)
