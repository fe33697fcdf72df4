"""OpenTrackIO in, end to end with two real headless servers in one private network: server A takes a
stand-in FreeD camera (id 3) as "Cam A" and sends OpenTrackIO as source 2; it also listens to source 2
itself, and must not take its own messages in. Server B listens to source 2, so A's output becomes its
encoders "OTIO Cam A Focus/Iris/Zoom", which B's "Cam B" sends on as source 3 with the same raw counts.
At the end A's settings.xml names no OTIO encoder and B's names all three."""

import json
import os
import signal
import subprocess
import time

import harness

STANDIN_PORT = 9140
FOCUS, ZOOM, IRIS = 4000, 200, 700


def server_a():
    camera = harness.CameraSetting(name="Cam A", focus_encoder="FreeD 3 Focus", iris_encoder="FreeD 3 Iris",
                                   zoom_encoder="FreeD 3 Zoom")
    return harness.settings_xml(rate=100, source_number=2, cameras=[camera], freed_inputs=[STANDIN_PORT],
                                opentrackio_sources=[2])


def server_b():
    camera = harness.CameraSetting(name="Cam B", focus_encoder="OTIO Cam A Focus", iris_encoder="OTIO Cam A Iris",
                                   zoom_encoder="OTIO Cam A Zoom")
    return harness.settings_xml(rate=100, source_number=3, cameras=[camera], opentrackio_sources=[2])


def a_second_servers_output_is_taken_in_and_our_own_is_not(build_dir):
    rx = harness.multicast_receiver("239.135.1.3", 55555)
    a = harness.Server(build_dir, settings_xml=server_a())
    b = harness.Server(build_dir, settings_xml=server_b())
    standin = None
    try:
        a.start_headless()
        b.start_headless()
        standin = subprocess.Popen([os.path.join(build_dir, "freed-standin"), "--port", str(STANDIN_PORT), "--id", "3",
                                    "--focus", str(FOCUS), "--zoom", str(ZOOM), "--iris", str(IRIS), "--rate", "100",
                                    "--seconds", "30"], stdout=subprocess.PIPE, text=True)
        lens = None
        end = time.monotonic() + 20
        while time.monotonic() < end and lens is None:
            for _, d in harness.collect(rx, 0.3):
                m = json.loads(d[16:])
                if m["static"]["camera"]["label"] == "Cam B" and m.get("lens", {}).get("rawEncoders", {}).get("focus") == FOCUS:
                    lens = m["lens"]
        assert lens is not None, "no OpenTrackIO from B with A's focus\nA:\n%s\nB:\n%s" % (a.log_text()[-2000:],
                                                                                             b.log_text()[-2000:])
        assert lens["rawEncoders"] == {"focus": FOCUS, "iris": IRIS, "zoom": ZOOM}, lens
        for server in (a, b):
            server.proc.send_signal(signal.SIGTERM)
            assert server.wait_exit(timeout=10) == 0, server.logs()
        saved_a, saved_b = a.settings_text(), b.settings_text()
        assert "OTIO" not in saved_a, "A took its own output in:\n" + saved_a
        for axis in ("Focus", "Iris", "Zoom"):
            assert "<name>OTIO Cam A %s</name>" % axis in saved_b, saved_b
    finally:
        if standin is not None and standin.poll() is None:
            standin.kill()
            standin.wait()
        a.cleanup()
        b.cleanup()
        rx.close()


if __name__ == "__main__":
    harness.run_checks(
        a_second_servers_output_is_taken_in_and_our_own_is_not,
        need_display=False,
    )
