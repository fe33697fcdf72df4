"""The operator's window driven as a person drives it, with the mouse and keys of the virtual display:
a camera typed into the cameras panel reaches settings.xml, an OSC destination added in the outputs
panel receives OSC, and a resized window re-tiles its panels. Keys are held about 100 ms, as fingers
hold them; one check taps Enter quicker than a frame, which the window keeps for its next frame.

Positions are worked out from the window's layout rules and style sizes with the window's own font,
so the test also checks that the panels are where those rules put them.

Screenshots go to $TARVO_SCREENSHOT_DIR when it is set (never into the repository)."""

import os
import shutil
import subprocess
import time

import harness

FONT = 18.0                      # Roboto at 18 pixels
LINE = FONT + 2 * 6              # one framed widget line: the menu bar's height (m)
PAD_X, PAD_Y = 14, 12            # window padding
SPACING = 8                      # item spacing, vertical
CLEAR = (16, 17, 22)             # the window's clear colour behind the panels
PANEL = (27, 29, 35)             # panel background, 0.106 / 0.113 / 0.136 of 255


def layout(width, height):
    top = LINE + 84
    cameras_h = min(max((height - top - 8) * 0.34, 150), 380)
    enc_w = (width - 24) * 0.58
    upper_h = height - top - 8 - cameras_h - 8
    return {
        "top": top, "cameras_h": cameras_h, "enc_w": enc_w, "upper_h": upper_h,
        "outputs": (enc_w + 16, top, width - 24 - enc_w, upper_h),
        "cameras": (8, top + upper_h + 8, width - 16, cameras_h),
    }


def first_line_below_heading(panel_y):
    """Top of the first widget line under a section heading: padding, heading text, separator, spacing."""
    return panel_y + PAD_Y + FONT + SPACING + 1 + SPACING + SPACING


def start_server(build_dir):
    server = harness.Server(build_dir)
    font = os.path.join(build_dir, "data", "Roboto-Regular.ttf")
    if not os.path.exists(font):
        raise AssertionError("the window's font is not in the build's data folder (fonts-roboto-unhinted)")
    shutil.copy2(font, os.path.join(server.data, "Roboto-Regular.ttf"))
    server.start()
    # Keyboard focus to the window, as a person's first click gives it under a window manager.
    subprocess.run(["xdotool", "windowfocus", "--sync", server.window], check=False)
    time.sleep(1.0)  # first frames drawn
    return server


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def window_origin(server):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", server.window],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def click(server, x, y, button=1):
    ox, oy, _, _ = window_origin(server)
    xdotool("mousemove", "--sync", ox + int(x), oy + int(y))
    time.sleep(0.1)
    xdotool("mousedown", button)
    time.sleep(0.1)
    xdotool("mouseup", button)
    time.sleep(0.3)  # a frame sees the click before the next action, also on a busy machine


def type_text(server, text):
    xdotool("type", "--delay", 60, text)
    time.sleep(0.1)


def hold_key(key):
    xdotool("keydown", key)
    time.sleep(0.1)
    xdotool("keyup", key)
    time.sleep(0.15)


def pixel(server, x, y):
    from Xlib import X, display
    d = display.Display()
    try:
        w = d.create_resource_object("window", int(server.window))
        data = w.get_image(int(x), int(y), 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return (data[2], data[1], data[0])
    finally:
        d.close()


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def screenshot(server, name):
    folder = os.environ.get("TARVO_SCREENSHOT_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        server.screenshot(os.path.join(folder, name))


wait_for = harness.wait_for


def camera_typed_and_entered_is_saved_within_two_seconds(build_dir):
    server = start_server(build_dir)
    try:
        _, _, width, height = window_origin(server)
        cx, cy, _, _ = layout(width, height)["cameras"]
        field_y = first_line_below_heading(cy) + LINE / 2
        click(server, cx + PAD_X + 140, field_y)
        type_text(server, "Crane Left")
        hold_key("Return")
        entered = time.monotonic()
        saved = wait_for(lambda: "<name>Crane Left</name>" in server.settings_text(), 2.0)
        if not saved:
            screenshot(server, "failed-camera.png")
        assert saved, \
            "camera not in settings.xml %.1f s after Enter\n%s" % (time.monotonic() - entered, server.settings_text())
        screenshot(server, "main-1280x840.png")
        # A tap shorter than a frame (xdotool's own key press) is kept for the next frame.
        click(server, cx + PAD_X + 140, field_y)
        type_text(server, "Jib")
        xdotool("key", "Return")
        assert wait_for(lambda: "<name>Jib</name>" in server.settings_text(), 2.0), server.settings_text()
        server.close_window()
        assert server.wait_exit() == 0
    finally:
        server.cleanup()


def osc_destination_added_in_the_outputs_panel_receives_osc(build_dir):
    receiver = harness.unicast_receiver(0)
    port = receiver.getsockname()[1]
    server = start_server(build_dir)
    try:
        _, _, width, height = window_origin(server)
        ox, oy, ow, _ = layout(width, height)["outputs"]
        headers_top = first_line_below_heading(oy)
        osc_header_y = headers_top + (LINE + SPACING) + LINE / 2   # second section header
        click(server, ox + ow / 2, osc_header_y)
        # Open: a line of text under the header, then the empty list and the add row.
        field_y = headers_top + 2 * (LINE + SPACING) + FONT + SPACING + LINE / 2
        click(server, ox + PAD_X + 60, field_y)
        destination = "127.0.0.1:%d" % port
        type_text(server, destination)
        hold_key("Return")
        got = harness.collect(receiver, 1.5)
        if not got:
            screenshot(server, "failed-osc.png")
        assert got, "no OSC at %s after adding it\n%s" % (destination, server.logs())
        datagrams = [d for _, d in got]
        assert all(d.startswith(b"#bundle\0") for d in datagrams), datagrams[:3]
        assert any(b"/tarvo/Camera 1/raw" in d for d in datagrams), datagrams[:3]
        assert any(b"/tarvo/Camera 1/mapped" in d for d in datagrams), datagrams[:3]
        assert wait_for(lambda: destination in server.settings_text(), 2.0), server.settings_text()
    finally:
        receiver.close()
        server.cleanup()


def panels_retile_when_the_window_is_resized(build_dir):
    server = start_server(build_dir)
    try:
        for width, height, name in ((1280, 840, None), (820, 520, "main-820x520.png"), (1100, 1000, None)):
            xdotool("windowsize", "--sync", server.window, width, height)
            assert wait_for(lambda: window_origin(server)[2:] == (width, height), 3.0), window_origin(server)
            time.sleep(0.5)
            if name:
                screenshot(server, name)
            l = layout(width, height)
            gap_x = 8 + l["enc_w"] + 4                      # between encoders and outputs
            below = l["top"] + l["upper_h"] + 4             # between the upper panels and cameras
            probes = [
                ("gap between encoders and outputs", gap_x, l["top"] + l["upper_h"] / 2, CLEAR),
                ("inside encoders", gap_x - 10, l["top"] + l["upper_h"] - 12, PANEL),
                ("inside outputs", gap_x + 10, l["top"] + l["upper_h"] - 12, PANEL),
                ("gap above cameras", width / 2, below, CLEAR),
                ("inside cameras, right of its heading", width - 30, l["top"] + l["upper_h"] + 8 + PAD_Y + 4, PANEL),
                ("right margin", width - 4, l["top"] + 40, CLEAR),
            ]
            for what, x, y, expected in probes:
                got = pixel(server, x, y)
                assert near(got, expected), "%dx%d %s at (%d, %d): %s, expected %s" % (
                    width, height, what, x, y, got, expected)
    finally:
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        camera_typed_and_entered_is_saved_within_two_seconds,
        osc_destination_added_in_the_outputs_panel_receives_osc,
        panels_retile_when_the_window_is_resized,
    )
