"""A lens map saved in the window does not move other encoders to another lens.

Lens maps are numbered by their sorted file names. A pseudo-terminal encoder (listed as a serial port
by the preloaded fake_serial_devices library, connected from settings.xml at start) is Camera 1's
focus with the map "Zeiss.csv". The operator then saves a map "Alpha" in the lens map editor: it sorts
before "Zeiss.csv" and takes its place in the numbering. The focus value the server sends
(encoder_data on 236.12.12.12:60608) stays what Zeiss.csv gives, and settings.xml keeps naming
Zeiss.csv for the encoder.

The window is driven as in test_serial_window_and_lens_editor (same layout rules and helpers)."""

import json
import os

import harness
from test_operator_window import FONT, LINE, SPACING, screenshot, wait_for
from test_serial_window_and_lens_editor import (STEP, TOOLBAR_BUTTON_Y, click, click_until, count_colour,
                                                floating_content, press_enter, start_server, toggle_colour_at,
                                                type_into, until, TEXT)

ZEISS = "0,1000,2000\n0,100,300\n"


def focus_values(receiver, seconds=1.0):
    """Camera 1's focusMapped values in the encoder_data that arrives within `seconds`."""
    values = []
    for _, data in harness.collect(receiver, seconds):
        message = json.loads(data)["encoder_data"]
        if message["cameraName"] == "Camera 1":
            values.append(message["focusMapped"])
    return values


def saving_a_map_that_sorts_first_keeps_the_encoder_on_its_map(build_dir):
    master, slave = os.openpty()
    port_path = os.ttyname(slave)
    encoder = "USB CDC Tessaro Encoder (%s)" % port_path  # the name the server gives the terminal's encoder
    feeder = harness.Feeder(master, 1500)
    settings = harness.settings_xml(
        serial_ports=(port_path,),
        cameras=(harness.CameraSetting(focus_encoder=encoder),),
        encoders=(harness.EncoderSetting(), harness.EncoderSetting(encoder, 1, "Zeiss.csv")))
    receiver = harness.multicast_receiver("236.12.12.12", 60608)
    server = None
    try:
        server = start_server(build_dir, port_path, settings_xml=settings, lensmaps={"Zeiss.csv": ZEISS})
        # Raw 1500 through Zeiss.csv: between its points' values (before the encoder is there, 0 goes).
        before = []
        assert wait_for(lambda: before.extend(focus_values(receiver, 0.5)) or (before and 100 < before[-1] < 300), 20), \
            "no mapped focus value on the wire: %r\n%s\n%s" % (before[-5:], server.settings_text(), server.logs())
        mapped = before[-1]

        # The editor: the name "Alpha", one value captured from "None", "Save Map".
        map_button = (22 + 80, TOOLBAR_BUTTON_Y)
        click_until(server, *map_button, lambda: toggle_colour_at(server, *map_button), "lens map editor")
        x, y = floating_content(server, (520, 620))
        encoder_top = y + LINE + 2 * SPACING
        value_y = encoder_top + 3 * (LINE + SPACING) + FONT + 2 * SPACING + LINE / 2
        value_field = (x + 6, value_y - 8, 120, 16)
        type_into(server, x + 100, value_y, "5", value_field, "value field")
        until(server, press_enter, lambda: count_colour(server, *value_field, TEXT) == 0, "value 5 captured")
        type_into(server, x + 100, y + LINE / 2, "Alpha", (x + 6, y + 7, 120, 16), "name field")
        table_top = value_y + LINE / 2 + 2 * SPACING
        save_y = table_top + 2 * (FONT + 12) + SPACING + FONT + 2 * SPACING + 20
        alpha = os.path.join(server.data, "lensmaps", "Alpha.csv")
        until(server, lambda: click(server, x + 240, save_y), lambda: os.path.exists(alpha), "Alpha.csv saved")
        screenshot(server, "lens-map-saved-first.png")

        # The maps are now Alpha.csv, Zeiss.csv: the encoder follows its map to position 2.
        assert wait_for(lambda: "<mapName>Zeiss.csv</mapName>" in server.settings_text()
                        and "<name>%s</name>\n        <map>2</map>" % encoder in server.settings_text(), STEP), \
            server.settings_text()
        after = focus_values(receiver, 1.0)
        assert after, "nothing on the wire after the save\n" + server.logs()
        assert all(value == mapped for value in after), (mapped, sorted(set(after)))
        server.close_window()
        assert server.wait_exit() == 0
        assert "<mapName>Zeiss.csv</mapName>" in server.settings_text(), server.settings_text()
    finally:
        feeder.stop()
        receiver.close()
        if server is not None:
            server.cleanup()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    harness.run_checks(
        saving_a_map_that_sorts_first_keeps_the_encoder_on_its_map,
    )
