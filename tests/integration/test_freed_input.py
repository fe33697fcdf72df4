"""FreeD in, end to end with the real headless server, configured only by its settings.xml: a stand-in
FreeD camera (tools/freed-standin, id 12) sends to one input port; "Cam In" takes its three encoders
and the server's own FreeD output (its FreeD id 7) goes back to a second input port of the same server,
where it becomes "FreeD 7 Focus/Iris/Zoom"; "Cam Loop" takes those through a focus and a zoom lens map.
Every output carries Cam Loop's values: TARVO 2 raw and mapped, OpenTrackIO raw, mapped and normalised,
OSC, and FreeD. Broken datagrams on an input port are refused with a warning in the log."""

import json
import os
import socket
import struct
import subprocess
import time

import harness

RATE = 200
STANDIN_PORT = 9130
LOOP_PORT = 9131
OSC_PORT = 9132
FREED_OUT_PORT = 9133
FOCUS, ZOOM, IRIS = 5000, 300, 812
# Focus 100 cm at count 0 to 1100 cm at 10000, zoom 24 mm at 0 to 124 mm at 1000; the counts sent sit on
# points of the maps (600 cm, 54 mm).
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "reference",
                      "opentrackio", "schema-1.0.1.json")
LENSMAPS = {"focus.csv": "raw,0,5000,10000\nfocus,100,600,1100\n", "zoom.csv": "raw,0,300,1000\nzoom,24,54,124\n"}


def settings():
    cameras = [
        harness.CameraSetting(name="Cam In", focus_encoder="FreeD 12 Focus", iris_encoder="FreeD 12 Iris",
                              zoom_encoder="FreeD 12 Zoom", freed_id=7),
        harness.CameraSetting(name="Cam Loop", focus_encoder="FreeD 7 Focus", iris_encoder="FreeD 7 Iris",
                              zoom_encoder="FreeD 7 Zoom", freed_id=8),
    ]
    encoders = [harness.EncoderSetting(),
                harness.EncoderSetting("FreeD 7 Focus", 1, "focus.csv"),
                harness.EncoderSetting("FreeD 7 Zoom", 2, "zoom.csv")]
    return harness.settings_xml(rate=RATE, cameras=cameras, encoders=encoders, osc=["127.0.0.1:%d" % OSC_PORT],
                                freed=["127.0.0.1:%d" % LOOP_PORT, "127.0.0.1:%d" % FREED_OUT_PORT],
                                freed_inputs=[STANDIN_PORT, LOOP_PORT])


def latest(datagrams, match):
    for _, d in reversed(datagrams):
        if match(d):
            return d
    return None


def wait_until(server, what, predicate, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = predicate()
        if got is not None:
            return got
    raise AssertionError("%s did not arrive within %s s\n%s\n%s" % (what, timeout, server.logs(), server.log_text()[-3000:]))


def freed_in_reaches_every_output(build_dir):
    tarvo2 = harness.multicast_receiver("236.12.12.12", 60608)
    otio = harness.multicast_receiver("239.135.1.1", 55555)
    osc = harness.unicast_receiver(OSC_PORT)
    freed_out = harness.unicast_receiver(FREED_OUT_PORT)
    server = harness.Server(build_dir, settings_xml=settings(), lensmaps=LENSMAPS)
    standin = None
    try:
        server.start_headless()
        standin = subprocess.Popen([os.path.join(build_dir, "freed-standin"), "--port", str(STANDIN_PORT), "--id", "12",
                                    "--focus", str(FOCUS), "--zoom", str(ZOOM), "--iris", str(IRIS), "--rate", "100",
                                    "--seconds", "40"], stdout=subprocess.PIPE, text=True)

        def tarvo2_loop():
            d = latest(harness.collect(tarvo2, 0.3), lambda d: b'"cameraName":"Cam Loop"' in d)
            return json.loads(d)["encoder_data"] if d is not None and b'"focusRaw":%d' % FOCUS in d else None

        data = wait_until(server, "TARVO 2 encoder_data of Cam Loop", tarvo2_loop)
        assert data["focusRaw"] == FOCUS and data["irisRaw"] == IRIS and data["focalLengthRaw"] == ZOOM, data
        assert abs(data["focusMapped"] - 600.0) < 0.01, data
        assert abs(data["focalLengthMapped"] - 54.0) < 0.01, data
        assert data["irisMapped"] == IRIS, data  # no iris map: the raw count

        def otio_loop():
            d = latest(harness.collect(otio, 0.3), lambda d: b'"label":"Cam Loop"' in d)
            return json.loads(d[16:]) if d is not None else None

        message = wait_until(server, "OpenTrackIO of Cam Loop", otio_loop)
        lens = message["lens"]
        assert lens["rawEncoders"] == {"focus": FOCUS, "iris": IRIS, "zoom": ZOOM}, lens
        assert abs(lens["focusDistance"] - 6.0) < 1e-4, lens
        assert abs(lens["pinholeFocalLength"] - 54.0) < 1e-4, lens
        # Focus 0 is infinity: this map's far end is its highest count. Zoom 0 is wide: its lowest count.
        assert abs(lens["encoders"]["focus"] - (1 - FOCUS / 10000)) < 1e-6, lens
        assert abs(lens["encoders"]["zoom"] - ZOOM / 1000) < 1e-6, lens
        assert "iris" not in lens["encoders"], lens
        if os.path.exists(SCHEMA):
            check = "import json,sys,jsonschema; jsonschema.validate(json.load(sys.stdin), json.load(open(sys.argv[1])))"
            r = subprocess.run(["/usr/bin/python3", "-c", check, SCHEMA], input=json.dumps(message), text=True,
                               capture_output=True)
            assert r.returncode == 0, r.stderr[-2000:]
        else:
            print("note: OpenTrackIO schema not found beside the project; schema check skipped")

        def osc_loop():
            d = latest(harness.collect(osc, 0.3), lambda d: b"/tarvo/Cam Loop/raw" in d)
            # The raw counts travel as doubles.
            return d if d is not None and struct.pack(">d", FOCUS) in d else None

        wait_until(server, "OSC of Cam Loop", osc_loop)

        def freed_loop():
            for _, d in harness.collect(freed_out, 0.3):
                if len(d) == 29 and d[1] == 8 and int.from_bytes(d[23:26], "big") == FOCUS:
                    return d
            return None

        d = wait_until(server, "FreeD of Cam Loop (id 8)", freed_loop)
        assert int.from_bytes(d[20:23], "big") == ZOOM and int.from_bytes(d[26:28], "big") == IRIS, d.hex()

        # Broken datagrams: refused, counted, warned about once (at most every 10 s).
        bad = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for _ in range(50):
            bad.sendto(b"\xd1" + b"\x00" * 27 + b"\x00", ("127.0.0.1", STANDIN_PORT))  # checksum wrong
            bad.sendto(b"garbage", ("127.0.0.1", STANDIN_PORT))
        bad.close()
        harness.wait_for(lambda: "FreeD UDP %d: refused" % STANDIN_PORT in server.log_text(), 10)
        assert server.log_text().count("FreeD UDP %d: refused" % STANDIN_PORT) == 1, server.log_text()[-3000:]
        assert server.proc.poll() is None
        print("sent: " + standin.communicate(timeout=60)[0].strip() if standin.poll() is not None else "stand-in still sending")
    finally:
        if standin is not None and standin.poll() is None:
            standin.kill()
            standin.wait()
        server.cleanup()
        for s in (tarvo2, otio, osc, freed_out):
            s.close()


if __name__ == "__main__":
    harness.run_checks(
        freed_in_reaches_every_output,
        need_display=False,
    )
