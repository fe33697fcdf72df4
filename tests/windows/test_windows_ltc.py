"""The Windows build under Wine reads LTC through WASAPI from the Linux test rig (tests/integration/ltc_rig.py:
ltc-peer plays into a named pipe that an ALSA plugin serves as the capture device "tarvo_ltc"). Wine's ALSA
driver lists "default", the cards and the devices named in the registry value ALSAInputDevices; it lists
the rig's device as the endpoint "In: tarvo_ltc", which the settings name. The OpenTrackIO samples carry
the LTC time, within a frame of what the peer played, one frame after another.

Two things Wine does differently from a sound card on Windows:
  - ALSA reads the rig's .asoundrc from HOME, so the program runs with the rig's HOME;
  - the pipe plugin reports a pipe that no writer holds as an unplugged card, and Wine's driver then
    delivers nothing more without telling the program (no AUDCLNT_E_DEVICE_INVALIDATED), so the program
    never opens it again. The test holds the pipe open for writing from the start, as a card that is
    always there.

Run by scripts/test-windows.sh inside a private network namespace, with a Wine prefix and wineserver of
its own (WINEPREFIX set): python3 test_windows_ltc.py --build-dir BUILD-WINDOWS --linux-build-dir BUILD."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

import harness  # noqa: E402
import ltc_rig  # noqa: E402
from test_windows_exe import WindowsServer, wine_environment  # noqa: E402

GROUP, PORT = "239.135.1.1", 55555
SAMPLE_RATE = 500  # the server's default output rate
ENDPOINT = "In: " + ltc_rig.DEVICE  # how Wine's ALSA driver names a device from ALSAInputDevices


def timecode_of(datagram):
    return json.loads(datagram[16:])


def ltc_through_wasapi_from_the_rig(build_dir, linux_build_dir):
    for part in ("ltc-peer", os.path.join("tools", "libasound_module_pcm_tarvopipe.so")):
        assert os.path.exists(os.path.join(linux_build_dir, part)), "no %s in the Linux build" % part
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers\winealsa.drv", "/v", "ALSAInputDevices",
                    "/t", "REG_MULTI_SZ", "/d", ltc_rig.DEVICE, "/f"], env=dict(os.environ, **wine_environment()),
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rig = ltc_rig.LtcRig(linux_build_dir, channels=2)
    holder = os.open(rig.fifo, os.O_RDWR | os.O_NONBLOCK)
    ltc_hour = (time.localtime().tm_hour + 12) % 24  # not the free-run hour
    section = rig.settings_section(channel=2).replace(">%s<" % ltc_rig.DEVICE, ">%s<" % ENDPOINT)
    rx = harness.multicast_receiver(GROUP, PORT)
    server = WindowsServer(build_dir, settings_xml=harness.settings_xml() + section)
    try:
        server.start(wait_window=False, args=("--headless", "--no-web"), env={"HOME": rig.home})
        harness.wait_for_log(server, 'Reading LTC from "%s" channel 2' % ENDPOINT, timeout=40)
        ltc_rig.drain(rx)
        signal_start = time.monotonic()
        rig.start_peer("--fps", "25", "--start", "%02d:00:00:00" % ltc_hour, "--channels", "2", "--channel", "2",
                       "--stop-after", "6")
        got = [(at, timecode_of(d)) for at, d in harness.collect(rx, 5.0)]
        stamped = [(at, m) for at, m in got if m["timing"]["timecode"]["hours"] == ltc_hour]
        assert stamped, "no sample stamped with LTC\n" + server.logs()
        frames = rig.peer_frames("25")
        offsets = []
        for at, m in stamped[len(stamped) // 4:]:
            tc = m["timing"]["timecode"]
            assert tc["frameRate"] == {"num": 25, "denom": 1} and tc["dropFrame"] is False, tc
            peer_at = ltc_rig.peer_position(frames, at, "25")
            if peer_at is not None:
                offsets.append((ltc_rig.wire_position(m, "25", SAMPLE_RATE) - peer_at) * 1000.0 / 25)
        assert offsets, "no sample to compare"
        median = statistics.median(offsets)
        print("Wine LTC lock time: %.0f ms; offset from the encoded time: median %.2f ms (%d samples)" % (
            (stamped[0][0] - signal_start) * 1000, median, len(offsets)))
        assert abs(median) < 1000.0 / 25, median
        counts = [int(ltc_rig.wire_position(m, "25", SAMPLE_RATE)) for _, m in stamped]
        assert all(0 <= b - a <= 1 for a, b in zip(counts, counts[1:])), counts[:50]
        assert "Locked to LTC at 25 fps" in server.log_text(), server.logs()
    finally:
        server.cleanup()
        rig.cleanup()
        os.close(holder)
        rx.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--linux-build-dir", required=True)
    args = parser.parse_args()
    harness.require_safe_environment(need_display=False)
    if "WINEPREFIX" not in os.environ or shutil.which("wine") is None:
        print("SKIPPED: needs wine and a Wine prefix of the test's own (scripts/test-windows.sh sets one up)")
        sys.exit(harness.SKIP)
    runner = harness.Checks()
    runner.run(ltc_through_wasapi_from_the_rig, os.path.abspath(args.build_dir), os.path.abspath(args.linux_build_dir))
    runner.finish()


if __name__ == "__main__":
    main()
