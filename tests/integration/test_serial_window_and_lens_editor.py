"""The two floating windows of the real server, driven with the mouse and keys of the virtual display.

A pseudo-terminal stands in for a Tessaro encoder. Pseudo-terminals are not in the system's serial
device list, so the server runs with a small preloaded library (fake_serial_devices) that lists it as a
serial port without a USB id: a refresh shows it but does not connect it, and the operator adds it.

- "Tessaro Encoders" opens the serial window; the port chosen in its list and "Add Encoder" make a
  link whose row turns the connected green while the terminal streams values (its rate is in the row;
  see the screenshot), and whose port is saved in settings.xml.
- "Map Encoder" opens the lens map editor; with that encoder chosen, two values typed at two raw counts
  written to the terminal and the name "Test Lens", "Save Map" writes data/lensmaps/Test Lens.csv with
  those points.

Positions come from the window's layout rules and style sizes (the floating windows open at their
first-use sizes, centred). A machine under load may draw a frame only every half second or so, so
each step waits for what it should show on screen (a list opened, a row turned green) instead of
for a fixed time. Screenshots go to $TARVO_SCREENSHOT_DIR when it is set."""

import os
import shutil
import time

import harness
from test_operator_window import FONT, LINE, PAD_X, PAD_Y, SPACING, screenshot, wait_for, window_origin, xdotool

TITLE_BAR = LINE                 # a floating window's title bar: font size and frame padding
CONNECTED = (89, 217, 115)       # 0.35, 0.85, 0.45
WAITING = (255, 140, 38)         # 1.00, 0.55, 0.15
POPUP = (32, 34, 41)             # PopupBg 0.125, 0.133, 0.16
# A toolbar button whose window is open: 0.20, 0.45, 0.85; hovered 0.36, 0.63, 1; pressed 0.26, 0.55, 0.96.
TOGGLE_ON = ((51, 115, 217), (92, 161, 255), (66, 140, 245))
TEXT = (235, 237, 240)
BUTTON = (47, 51, 62)            # 0.185, 0.20, 0.245           # typed text: 0.92, 0.93, 0.94
TOOLBAR_BUTTON_Y = LINE + 8 + PAD_Y + 22
STEP = 8.0                       # seconds a step may take to show on a loaded machine


def floating_content(server, size):
    """Top-left corner of the content of a floating window of `size`, centred at first use."""
    _, _, width, height = window_origin(server)
    x = width / 2 - size[0] / 2
    y = height / 2 - size[1] / 2
    return x + PAD_X, y + TITLE_BAR + PAD_Y


def count_colour(server, x, y, w, h, colour, tolerance=12):
    """Pixels of the window's area (x, y, w, h) within `tolerance` of `colour`."""
    from Xlib import X, display
    d = display.Display()
    try:
        win = d.create_resource_object("window", int(server.window))
        data = win.get_image(int(x), int(y), int(w), int(h), X.ZPixmap, 0xFFFFFFFF).data
    finally:
        d.close()
    found = 0
    for i in range(0, len(data), 4):
        b, g, r = data[i], data[i + 1], data[i + 2]
        if abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance:
            found += 1
    return found


def click(server, x, y):
    ox, oy, _, _ = window_origin(server)
    xdotool("mousemove", "--sync", ox + int(x), oy + int(y))
    time.sleep(0.3)
    xdotool("click", 1)
    time.sleep(0.3)


def click_until(server, x, y, shown, what, attempts=3):
    """Clicks until `shown()` holds: a click made while the window was busy between two frames can be
    missed, and each step here is one whose click, if missed, changed nothing."""
    for _ in range(attempts):
        xdotool("windowfocus", "--sync", server.window)
        click(server, x, y)
        if wait_for(shown, STEP):
            return
    screenshot(server, "failed-%s.png" % what.replace(" ", "-"))
    raise AssertionError("%s: not shown after %d clicks\n%s" % (what, attempts, server.logs()))


def until(server, act, shown, what, attempts=3):
    for _ in range(attempts):
        act()
        if wait_for(shown, STEP):
            return
    screenshot(server, "failed-%s.png" % what.replace(" ", "-"))
    raise AssertionError("%s: not shown after %d tries\n%s" % (what, attempts, server.logs()))


def type_into(server, x, y, text, field, what):
    """Clicks a text field, waits for the window to take the click, and types; again if the text does
    not show in `field` (x, y, w, h)."""
    def act():
        click(server, x, y)
        time.sleep(1.0)
        type_text(text)
    until(server, act, lambda: count_colour(server, *field, TEXT) > 0, what)


def type_text(text):
    xdotool("type", "--delay", 80, text)
    time.sleep(0.3)


def press_enter():
    """Held long enough to be seen by a frame even when frames come slowly; a repeat of it lands on
    the emptied field, where it does nothing."""
    xdotool("keydown", "Return")
    time.sleep(0.7)
    xdotool("keyup", "Return")
    time.sleep(0.3)


def choose(server, box_x, box_top, index, what, chosen=lambda: True, attempts=3):
    """Opens the choice list whose box is at (box_x, box_top) and picks entry `index`, until
    `chosen()` shows the choice took."""
    entry_y = combo_entry_y(box_top, index)

    def list_open():
        return count_colour(server, box_x - 60, entry_y - 4, 8, 8, POPUP, 4) > 0

    for _ in range(attempts):
        if not list_open():
            click_until(server, box_x, box_top + LINE / 2, list_open, what + " list opened")
        click_until(server, box_x, entry_y, lambda: not list_open(), what + " list closed")
        if wait_for(chosen, STEP):
            return
    screenshot(server, "failed-%s-chosen.png" % what)
    raise AssertionError("%s: entry %d not chosen" % (what, index))


def toggle_colour_at(server, x, y):
    """The toolbar button at (x, y) is drawn in a toggle colour (normal, hovered or pressed)."""
    return any(count_colour(server, x - 4, y - 4, 8, 8, colour, 6) > 0 for colour in TOGGLE_ON)


def start_server(build_dir, port_path, **server_args):
    """The server with the terminal listed as a serial port; server_args: harness.Server's (settings,
    lens maps)."""
    shim = os.path.join(build_dir, "tests", "libfake_serial_devices.so")
    if not os.path.exists(shim):
        raise AssertionError("build the fake_serial_devices target first: " + shim)
    server = harness.Server(build_dir, **server_args)
    font = os.path.join(build_dir, "data", "Roboto-Regular.ttf")
    if not os.path.exists(font):
        raise AssertionError("the window's font is not in the build's data folder (fonts-roboto-unhinted)")
    shutil.copy2(font, os.path.join(server.data, "Roboto-Regular.ttf"))
    server.start(env={"LD_PRELOAD": shim, "FAKE_SERIAL_DEVICES": "%s|Tessaro Encoder" % port_path})
    # Keyboard focus to the window, as a person's first click gives it under a window manager.
    xdotool("windowfocus", "--sync", server.window)
    # The first frames drawn: the toolbar's first button in its own colour.
    assert wait_for(lambda: count_colour(server, 30, TOOLBAR_BUTTON_Y - 10, 8, 8, BUTTON, 4) > 0, 20), server.logs()
    return server


def combo_entry_y(combo_top, index):
    """Middle of entry `index` of a choice list opened under a box whose top is `combo_top`."""
    return combo_top + LINE + PAD_Y + index * (FONT + SPACING) + FONT / 2


def serial_window_adds_the_port_and_the_editor_saves_a_map(build_dir):
    master, slave = os.openpty()
    port_path = os.ttyname(slave)
    feeder = harness.Feeder(master, 1200)
    server = start_server(build_dir, port_path)
    tessaro_button = (22 + 160 + 8 + 190 + 8 + 90, TOOLBAR_BUTTON_Y)
    try:
        # --- the serial encoders window -------------------------------------------------------------
        click_until(server, *tessaro_button, lambda: toggle_colour_at(server, *tessaro_button), "serial window")
        x, y = floating_content(server, (460, 380))
        choose(server, x + 150, y, 1, "serial port")                         # the terminal's entry
        rows = (x, y + LINE + SPACING + 32 + SPACING, 420, 60)
        click_until(server, x + 140 + 8 + 70, y + LINE + SPACING + 16,       # "Add Encoder"
                    lambda: count_colour(server, *rows, CONNECTED) > 20, "connected row")
        time.sleep(2.5)  # a rate window or two has passed
        screenshot(server, "serial-encoders-window.png")
        assert count_colour(server, *rows, WAITING) == 0, "a waiting (orange) row"
        assert wait_for(lambda: "<path>%s</path>" % port_path in server.settings_text(), STEP), server.settings_text()
        click_until(server, *tessaro_button, lambda: not toggle_colour_at(server, *tessaro_button), "serial window closed")

        # --- the lens map editor ----------------------------------------------------------------------
        map_button = (22 + 80, TOOLBAR_BUTTON_Y)
        click_until(server, *map_button, lambda: toggle_colour_at(server, *map_button), "lens map editor")
        x, y = floating_content(server, (520, 620))
        encoder_top = y + LINE + 2 * SPACING
        # The terminal's encoder: its long name fills the box, where "None" left it empty.
        choose(server, x + 150, encoder_top, 1, "encoder",
               lambda: count_colour(server, x + 80, encoder_top + 6, 200, 18, TEXT) > 30)
        value_y = encoder_top + 3 * (LINE + SPACING) + FONT + 2 * SPACING + LINE / 2
        value_field = (x + 6, value_y - 8, 120, 16)
        type_into(server, x + 100, value_y, "12.6", value_field, "value field")
        until(server, press_enter, lambda: count_colour(server, *value_field, TEXT) == 0, "value 12.6 captured")
        feeder.value = 3400
        time.sleep(1.0)
        type_into(server, x + 100, value_y, "6", value_field, "value field")
        add_value = (x + 492 - 12 - 50, value_y)                             # beside a scroll bar, if any
        click_until(server, *add_value, lambda: count_colour(server, *value_field, TEXT) == 0, "value 6 captured")
        type_into(server, x + 100, y + LINE / 2, "Test Lens", (x + 6, y + 7, 120, 16), "name field")
        time.sleep(2.0)
        screenshot(server, "lens-map-editor.png")
        table_top = value_y + LINE / 2 + 2 * SPACING
        save_y = table_top + 3 * (FONT + 12) + SPACING + FONT + 2 * SPACING + 20
        click(server, x + 240, save_y)                                       # "Save Map"
        path = os.path.join(server.data, "lensmaps", "Test Lens.csv")
        saved = wait_for(lambda: os.path.exists(path), STEP)
        if not saved:
            screenshot(server, "failed-lens-map-editor.png")
        assert saved, "no %s\n%s" % (path, server.logs())
        with open(path, newline="") as f:
            text = f.read()
        assert text == "0,1200,3400\n0,381,182.88\n", repr(text)
        server.close_window()
        assert server.wait_exit() == 0
    finally:
        feeder.stop()
        server.cleanup()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    harness.run_checks(
        serial_window_adds_the_port_and_the_editor_saves_a_map,
    )
