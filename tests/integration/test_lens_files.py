"""A camera's lens file on the wire: the headless server reads a zoom and a focus encoder (two
pseudo-terminals, connected from settings.xml) through lens maps, evaluates the camera's 3 x 3 lens file
at the mapped zoom and focus, and sends the calibrated optics in its OpenTrackIO messages
(239.135.1.1:55555): the file's own numbers at a node, the interpolated ones between nodes, each
message valid against the schema. A second camera on the same encoders names a file with a missing
node: its messages carry none of those fields, and the log says why in one line.

The lens maps put the grid's nodes at raw 0, 1000 and 2000 (zoom 24, 112, 200 mm; focus 50, 100,
150 cm). Between nodes the maps' curves decide the zoom and focus: the focus is read back from the
message's focusDistance and the zoom from the entrance pupil (a column linear in zoom alone); the
file's columns are linear in both rings, so every other value there is known exactly."""

import json
import os
import struct
import subprocess
import time

import harness

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "reference",
                      "opentrackio", "schema-1.0.1.json")
ZOOMS = (24, 112, 200)
FOCUSES = (50, 100, 150)


def f32(value):
    """The value as the server sends it: single precision, widened back."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def optics(zoom, focus):
    """The lens file's columns at (zoom mm, focus cm): linear in both rings."""
    return {
        "focal_length_mm": zoom + 0.01 * focus + 0.001 * zoom * focus,
        "entrance_pupil_m": 0.1 + 0.001 * zoom,
        "k1": -0.05 + 0.0002 * zoom + 0.0001 * focus,
        "k2": 0.01,
        "p1": 0.0005,
        "projection_x_mm": 0.02,
        "projection_y_mm": -0.01,
        "overscan": 1.02,
    }


def lens_file():
    columns = list(optics(0, 0))
    lines = ["# make: Ardent", "# model: Zoom 24-200", "# serialNumber: SN 1042", "# calibrated in studio B",
             ",".join(["focus_cm", "zoom_mm"] + columns)]
    for focus in FOCUSES:
        for zoom in ZOOMS:
            values = optics(zoom, focus)
            lines.append(",".join([str(focus), str(zoom)] + [repr(values[c]) for c in columns]))
    return "\r\n".join(lines) + "\r\n"


BROKEN = "zoom_mm,focus_cm,k1\n24,50,0.1\n112,50,0.1\n24,100,0.1\n"  # (112, 100) missing


class Encoder:
    """A pseudo-terminal standing in for a USB CDC encoder, streaming its value every 10 ms."""

    def __init__(self, value):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.feeder = harness.Feeder(self.master, value)

    def close(self):
        self.feeder.stop()
        os.close(self.master)
        os.close(self.slave)


def settings(focus, zoom):
    camera = ("<camera><name>%s</name><focusEncoder>USB CDC %s</focusEncoder><zoomEncoder>USB CDC %s</zoomEncoder>"
              "<lensFile>%s</lensFile></camera>")
    return ("<settings><outputrate>100</outputrate></settings>\n"
            "<serialencoders><port><path>%s</path></port><port><path>%s</path></port></serialencoders>\n"
            "<cameras>%s%s</cameras>\n"
            "<encoders><encoder><name>USB CDC %s</name><mapName>focus.csv</mapName></encoder>"
            "<encoder><name>USB CDC %s</name><mapName>zoom.csv</mapName></encoder></encoders>\n"
            % (focus.path, zoom.path, camera % ("Camera 1", focus.path, zoom.path, "Zoom 24-200.csv"),
               camera % ("Camera 2", focus.path, zoom.path, "broken.csv"), focus.path, zoom.path))


def messages_at(rx, server, camera, raw_focus, raw_zoom, timeout=15.0):
    """Messages of `camera` whose raw counts are the ones given, collected for a moment once they come."""
    found = []
    end = time.monotonic() + timeout
    while time.monotonic() < end and len(found) < 20:
        for _, data in harness.collect(rx, 0.3):
            message = json.loads(data[16:])
            raw = message.get("lens", {}).get("rawEncoders", {})
            if (message["static"]["camera"]["label"] == camera and raw.get("focus") == raw_focus
                    and raw.get("zoom") == raw_zoom):
                found.append(message)
    assert found, "no %s message with raw focus %d, zoom %d\n%s" % (camera, raw_focus, raw_zoom, server.logs())
    return found


def check_optics(message, zoom, focus, tolerance=1e-6):
    lens = message["lens"]
    expected = optics(zoom, focus)
    close = lambda got, want: abs(got - f32(want)) <= tolerance * max(1.0, abs(want))  # noqa: E731
    assert close(lens["pinholeFocalLength"], expected["focal_length_mm"]), (lens, zoom, focus)
    assert close(lens["entrancePupilOffset"], expected["entrance_pupil_m"]), lens
    [distortion] = lens["distortion"]
    assert distortion["model"] == "Brown-Conrady D-U", distortion
    assert len(distortion["radial"]) == 2 and close(distortion["radial"][0], expected["k1"]), distortion
    assert close(distortion["radial"][1], expected["k2"]) and len(distortion["tangential"]) == 1, distortion
    assert close(distortion["overscan"], expected["overscan"]), distortion
    assert close(lens["projectionOffset"]["x"], 0.02) and close(lens["projectionOffset"]["y"], -0.01), lens
    assert abs(lens["focusDistance"] - focus / 100.0) < 1e-6 * max(1.0, focus), lens
    assert message["static"]["lens"] == {"make": "Ardent", "model": "Zoom 24-200", "serialNumber": "SN 1042"}


def validate(messages):
    if not os.path.exists(SCHEMA):
        print("note: OpenTrackIO schema not found beside the project; schema check skipped")
        return
    check = ("import json,sys,jsonschema; s=json.load(open(sys.argv[1])); "
             "[jsonschema.validate(json.loads(l), s) for l in sys.stdin]")
    r = subprocess.run(["/usr/bin/python3", "-c", check, SCHEMA], input="\n".join(json.dumps(m) for m in messages),
                       text=True, capture_output=True)
    assert r.returncode == 0, r.stderr[-2000:]


def lens_file_values_on_the_wire(build_dir):
    focus, zoom = Encoder(2000), Encoder(1000)
    rx = harness.multicast_receiver("239.135.1.1", 55555)
    server = harness.Server(build_dir, settings_xml=settings(focus, zoom), lensmaps={
        "focus.csv": "0,0,1000,2000\n0,50,100,150\n", "zoom.csv": "0,0,1000,2000\n0,24,112,200\n"})
    os.makedirs(os.path.join(server.data, "lensfiles"))
    for name, text in (("Zoom 24-200.csv", lens_file()), ("broken.csv", BROKEN)):
        with open(os.path.join(server.data, "lensfiles", name), "w", newline="") as f:
            f.write(text)
    try:
        server.start_headless()
        # At a node: zoom 112 mm, focus 150 cm.
        at_node = messages_at(rx, server, "Camera 1", 2000, 1000)
        for message in at_node:
            check_optics(message, 112, 150)
        # Between nodes: raw 500 is a zoom between 24 and 112 mm, raw 1250 a focus between 100 and 150 cm.
        zoom.feeder.value, focus.feeder.value = 500, 1250
        between = messages_at(rx, server, "Camera 1", 1250, 500)
        for message in between:
            focus_cm = message["lens"]["focusDistance"] * 100.0
            zoom_mm = (message["lens"]["entrancePupilOffset"] - 0.1) / 0.001
            assert 24 < zoom_mm < 112 and 100 < focus_cm < 150, (zoom_mm, focus_cm)
            check_optics(message, zoom_mm, focus_cm, tolerance=2e-5)
        # Beyond the grid: clamped to its edge (zoom 200 mm, focus 150 cm).
        zoom.feeder.value, focus.feeder.value = 2600, 2600
        for message in messages_at(rx, server, "Camera 1", 2600, 2600):
            assert message["lens"]["pinholeFocalLength"] == f32(optics(200, 150)["focal_length_mm"]), message

        # The camera with the unusable file: the zoom map's focal length, no optics, no lens named.
        broken = messages_at(rx, server, "Camera 2", 2600, 2600)
        for message in broken:
            lens = message["lens"]
            assert not {"distortion", "entrancePupilOffset", "projectionOffset"} & set(lens), lens
            assert lens["pinholeFocalLength"] == 200.0, lens
            assert "lens" not in message["static"], message["static"]
        validate(at_node + between + broken)
        lines = [line for line in server.log_text().splitlines() if "broken.csv" in line]
        assert len(lines) == 1 and "line 4: no line for the node zoom 112 mm, focus 100 cm" in lines[0], lines
        assert "<lensFile>Zoom 24-200.csv</lensFile>" in server.settings_text(), server.settings_text()
    finally:
        server.cleanup()
        rx.close()
        focus.close()
        zoom.close()


if __name__ == "__main__":
    harness.run_checks(
        lens_file_values_on_the_wire,
        need_display=False,
    )
