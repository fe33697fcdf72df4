"""Identify, from the operator's window to the device: the stand-in companion's encoder appears in the
encoders panel of the real window; a click on its status button sends the companion a flashLED command
for that encoder, and a second click turns the flashing off again. Driven with the mouse of the virtual
display, as a person drives it."""

import os
import shutil
import time

import harness
import test_operator_window as window
from test_companion import install_companion

BUTTON = (47, 51, 62)  # the theme's button colour, 0.185 / 0.2 / 0.245 of 255
STATUS_X = 8 + window.PAD_X + 8 + 60  # middle of the 120-pixel status button in the first column


def status_button_top(server, timeout=10.0):
    """Top row of the first encoder's status button, once the encoder is listed."""
    top = window.layout(1280, 840)["top"]
    first = int(window.first_line_below_heading(top))
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for y in range(first, first + 120):
            if window.near(window.pixel(server, STATUS_X, y), BUTTON, 4):
                return y
        time.sleep(0.2)
    return None


def recorded(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line for line in f.read().splitlines() if line]


def wait_for_lines(path, count, timeout=5.0):
    end = time.monotonic() + timeout
    while len(recorded(path)) < count and time.monotonic() < end:
        time.sleep(0.05)
    return recorded(path)


def clicking_the_status_button_flashes_the_companions_encoder(build_dir):
    server = harness.Server(build_dir)
    record = os.path.join(server.root, "commands.txt")
    install_companion(build_dir, server, ["--id", "E7", "--value", "E7=4242", "--record", record, "--seconds", "120"])
    font = os.path.join(build_dir, "data", "Roboto-Regular.ttf")
    if os.path.exists(font):
        shutil.copy2(font, os.path.join(server.data, "Roboto-Regular.ttf"))
    try:
        server.start()
        x, y, width, height = window.window_origin(server)
        assert (width, height) == (1280, 840), "window is %dx%d" % (width, height)
        top = status_button_top(server)
        window.screenshot(server, "identify-listed.png")
        assert top is not None, "no encoder row with a status button\n" + server.logs()
        assert recorded(record) == [], "a command before any click: %s" % recorded(record)

        window.click(server, STATUS_X, top + 16)
        lines = wait_for_lines(record, 1)
        assert lines == ['{"id":"E7","type":"flashLED","value":true}'], "%s\n%s" % (lines, server.logs())

        window.click(server, STATUS_X, top + 16)
        lines = wait_for_lines(record, 2)
        assert lines[1:] == ['{"id":"E7","type":"flashLED","value":false}'], "%s\n%s" % (lines, server.logs())

        server.press_escape()
        assert server.wait_exit(timeout=10) == 0, server.logs()
    finally:
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        clicking_the_status_button_flashes_the_companions_encoder,
    )
