"""The real server with HID encoders: the stand-in hidapi library (build/libfake_hidapi.so, preloaded)
simulates a Corvane with serial number SN-HID-1 reporting 500 times a second. "Camera 1" is assigned
to that serial number in settings.xml alone; its focus value in encoder_data follows the device's
count, stays at the last count while the device is unplugged and follows it again after a replug in
the same socket. Escape still ends the program cleanly and the assignment is kept."""

import json
import os
import shutil
import tempfile
import time

import harness

SERIAL = "SN-HID-1"
PATH = "/fake/hidraw0"

SETTINGS = harness.settings_xml(rate=100, cameras=[harness.CameraSetting(focus_encoder=SERIAL)])


class Devices:
    """The stand-in's control folder: the device table, replaced whole on every change."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-hid-")

    def set(self, lines):
        tmp = os.path.join(self.dir, "devices.new")
        with open(tmp, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        os.replace(tmp, os.path.join(self.dir, "devices"))

    def corvane(self, generation, value, state_bits=0):
        return "%s 04b4 8051 %d 500 %s 00%02x%04x" % (PATH, generation, SERIAL, state_bits, value)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def focus_values(rx, seconds):
    values = []
    for _, d in harness.collect(rx, seconds):
        data = json.loads(d)["encoder_data"]
        if data.get("cameraName") == "Camera 1":
            values.append(data.get("focusRaw"))
    return values


def wait_for_focus(server, rx, value, timeout=15):
    end = time.monotonic() + timeout
    seen = []
    while time.monotonic() < end:
        seen = focus_values(rx, 0.3)
        if seen and seen[-1] == value:
            return
    raise AssertionError("focusRaw never became %d (last seen %s)\n%s" % (value, seen[-5:], server.logs()))


def stdout_text(server):
    with open(os.path.join(server.root, "stdout.txt"), errors="replace") as f:
        return f.read()


def hid_value_reaches_the_wire_across_unplug_and_replug(build_dir):
    library = os.path.abspath(os.path.join(build_dir, "libfake_hidapi.so"))
    assert os.path.exists(library), "build the fake_hidapi target first: " + library
    devices = Devices()
    devices.set([devices.corvane(1, 0x1234, 0x20)])
    server = harness.Server(build_dir, settings_xml=SETTINGS)
    rx = harness.multicast_receiver("236.12.12.12", 60608)
    try:
        server.start(env={"LD_PRELOAD": library, "FAKE_HIDAPI_DIR": devices.dir})
        wait_for_focus(server, rx, 4660)
        assert "Device opened: %s\n" % PATH in stdout_text(server), server.logs()

        devices.set([devices.corvane(1, 5120)])
        wait_for_focus(server, rx, 5120)

        # Unplugged: the encoder stays with its last value.
        devices.set([])
        time.sleep(1.5)
        away = focus_values(rx, 1.0)
        assert away and all(v == 5120 for v in away), away[-10:]

        # Back in the same socket: the same encoder follows the device again.
        devices.set([devices.corvane(2, 8738)])
        wait_for_focus(server, rx, 8738)
        assert stdout_text(server).count("Device opened: %s\n" % PATH) == 2, server.logs()

        server.press_escape()
        assert server.wait_exit(timeout=8) == 0, server.logs()
        saved = server.settings_text()
        assert "<focusEncoder>%s</focusEncoder>" % SERIAL in saved, saved
    finally:
        server.cleanup()
        rx.close()
        devices.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        hid_value_reaches_the_wire_across_unplug_and_replug,
    )
