"""Takes from the real window, driven with the mouse of the virtual display.

"Record" in the toolbar turns red while a take records and leaves the take's files when clicked again;
"Takes..." in the "Takes" menu lists that take, and "Play Take" puts it on the wire: the OpenTrackIO
samples then carry the recorded timecodes (seconds behind the live ones) until the take has played,
and the live timecode comes back after it.

The toolbar's buttons and the menu bar's titles are found on screen (runs of their colours along a
row), not from text widths, so a font that measures a little differently does not move the clicks.
Each step waits for what it should show (a red button, files on disk, samples on the wire) rather than
for a fixed time. Screenshots go to $TARVO_SCREENSHOT_DIR when it is set."""

import glob
import json
import os
import time

import harness
from test_operator_window import FONT, LINE, PAD_Y, click, screenshot, start_server, wait_for, window_origin
from test_serial_window_and_lens_editor import STEP, until

BUTTON = (47, 51, 62)          # a toolbar button: 0.185, 0.20, 0.245
BUTTON_HOVERED = (61, 66, 82)
RECORDING = ((204, 31, 31), (242, 64, 64))  # the Record button while recording, and hovered
TEXT = (235, 237, 240)
TOOLBAR_BUTTON_Y = LINE + 8 + PAD_Y + 22
OPENTRACKIO_GROUP = ("239.135.1.1", 55555)


def row_colours(server, y, width):
    """The colours of the pixels of row y, left to right."""
    from Xlib import X, display
    d = display.Display()
    try:
        win = d.create_resource_object("window", int(server.window))
        data = win.get_image(0, int(y), int(width), 1, X.ZPixmap, 0xFFFFFFFF).data
    finally:
        d.close()
    return [(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4)]


def near(colour, expected, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def runs(server, y, matches, gap=1):
    """(start, end) of the runs of pixels along row y for which matches(colour) holds; runs apart by at
    most `gap` pixels are joined."""
    _, _, width, _ = window_origin(server)
    found = []
    for x, colour in enumerate(row_colours(server, y, width)):
        if not matches(colour):
            continue
        if found and x - found[-1][1] <= gap + 1:
            found[-1][1] = x
        else:
            found.append([x, x])
    return found


def toolbar_buttons(server):
    """Middles of the toolbar's buttons, left to right: along the row through the toolbar whose
    button-coloured runs (at least 40 pixels wide) are the widest at their narrowest, a row clear of the
    labels' letters (a row through the letters splits a button in two)."""
    colours = (BUTTON, BUTTON_HOVERED) + RECORDING
    best, narrowest = [], 0
    for y in range(int(LINE) + 4, int(LINE) + 90, 3):
        spans = [(a, b) for a, b in runs(server, y, lambda c: any(near(c, k) for k in colours), gap=2) if b - a >= 40]
        if spans and min(b - a for a, b in spans) > narrowest:
            best, narrowest = [((a + b) // 2, y) for a, b in spans], min(b - a for a, b in spans)
    return best


def menu_titles(server):
    """Middles of the menu bar's titles ("File", "Settings", "Lens", "Takes", ...): runs of text-coloured
    pixels along the row through the letters, letters closer than 8 pixels joined into one word."""
    y = LINE / 2 + 1
    spans = runs(server, y, lambda c: sum(c) > 450, gap=8)
    return [((a + b) // 2, y) for a, b in spans]


def recording_shown(server, x, y):
    return any(near(c, k, 10) for c in row_colours(server, y, x + 8)[x - 8:] for k in RECORDING)


def timecodes_on_the_wire(receiver, seconds):
    """The OpenTrackIO timecodes received over `seconds`, as frame counts at 25 fps."""
    frames = []
    for _, datagram in harness.collect(receiver, seconds):
        try:
            body = json.loads(datagram[16:].decode())
            tc = body["timing"]["timecode"]
        except (ValueError, KeyError):
            continue
        frames.append(((tc["hours"] * 60 + tc["minutes"]) * 60 + tc["seconds"]) * 25 + tc["frames"])
    return frames


def record_in_the_window_then_play_the_take(build_dir):
    server = start_server(build_dir)
    receiver = harness.multicast_receiver(*OPENTRACKIO_GROUP)
    try:
        takes = os.path.join(server.data, "takes")
        assert wait_for(lambda: len(toolbar_buttons(server)) >= 4, 20), toolbar_buttons(server)
        record = toolbar_buttons(server)[3]  # Map Encoder, Scan for Corvanes, Tessaro Encoders, Record
        until(server, lambda: click(server, *record), lambda: recording_shown(server, *record), "recording")
        screenshot(server, "takes-recording.png")
        time.sleep(3.0)
        until(server, lambda: click(server, *record), lambda: not recording_shown(server, *record), "recording stopped")
        assert wait_for(lambda: len(glob.glob(os.path.join(takes, "*_T001.jsonl"))) == 1, STEP), os.listdir(takes)
        with open(glob.glob(os.path.join(takes, "*_T001.jsonl"))[0]) as f:
            messages = [json.loads(line) for line in f]
        recorded = [m["timing"]["timecode"] for m in messages]
        assert len(recorded) > 2 * 500, len(recorded)  # 3 s or more at the default 500/s
        stamps = [m["timing"]["sampleTimestamp"] for m in messages]
        length = (stamps[-1]["seconds"] - stamps[0]["seconds"]) + (stamps[-1]["nanoseconds"] - stamps[0]["nanoseconds"]) / 1e9
        first = (recorded[0]["hours"] * 60 + recorded[0]["minutes"]) * 60 + recorded[0]["seconds"]
        assert glob.glob(os.path.join(takes, "*_T001_Camera 1.csv")) and glob.glob(os.path.join(takes, "*_T001_Camera 1.usda"))

        # Takes > Takes... > Play Take (the first button of the take's row, below "Refresh").
        titles = menu_titles(server)
        assert len(titles) >= 4, titles
        takes_menu = titles[3]
        item_y = LINE + PAD_Y + FONT / 2 + 2
        until(server, lambda: (click(server, *takes_menu), click(server, takes_menu[0] + 20, item_y)),
              lambda: find_play_button(server) is not None, "takes window")
        screenshot(server, "takes-window.png")
        play = find_play_button(server)
        live_before = timecodes_on_the_wire(receiver, 0.5)
        assert live_before, "no OpenTrackIO samples on the wire"
        played = []

        def playing():
            frames = timecodes_on_the_wire(receiver, 0.5)
            played.extend(frames)
            # Recorded timecodes are several seconds behind the live ones.
            return bool(frames) and min(frames) < max(live_before) - 25

        until(server, lambda: click(server, *play), playing, "playback on the wire")
        screenshot(server, "takes-playing.png")  # "Stop Playback" and "Playing <take>" beside Refresh
        played.extend(timecodes_on_the_wire(receiver, 1.0))
        old = [f for f in played if f < max(live_before) - 25]
        assert old and min(old) >= first * 25 - 1, (first * 25, old[:5])
        # In order, as recorded.
        assert all(b >= a for a, b in zip(old, old[1:])), old
        # The take ends (about 3 s) and the live timecode returns.
        after = []

        def live_again():
            after[:] = timecodes_on_the_wire(receiver, 0.3)
            return bool(after) and min(after) > max(live_before)

        assert wait_for(live_again, length + 10), "live timecode not back: %s..., before %d" % (after[:5], max(live_before))
    finally:
        receiver.close()
        server.cleanup()


def find_play_button(server):
    """Middle of the first button in the Takes window's first row of takes ("Play Take"), or None."""
    _, _, width, height = window_origin(server)
    # The window opens centred; its buttons: "Refresh", then one "Play Take" per take, one per line.
    top = int(height / 2 - 200)
    buttons = []
    for y in range(top, top + 200, 4):
        spans = [s for s in runs(server, y, lambda c: near(c, BUTTON) or near(c, BUTTON_HOVERED), gap=2)
                 if 50 <= s[1] - s[0] <= 140 and width / 4 < s[0] < width / 2]
        if spans and (not buttons or y - buttons[-1][1] > LINE):
            buttons.append((spans[0][0] + (spans[0][1] - spans[0][0]) // 2, y + 4))
    return buttons[1] if len(buttons) >= 2 else None


if __name__ == "__main__":
    harness.run_checks(record_in_the_window_then_play_the_take)
