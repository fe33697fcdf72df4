"""Settings > "Web Page..." in the operator's window, driven with the mouse: the window opens with the
page's address and a QR code of it (a white square of dark modules) while the web page is served.
A screenshot goes to $TARVO_SCREENSHOT_DIR when it is set."""

import time

import harness
from test_operator_window import LINE, PAD_Y, FONT, click, screenshot, start_server, wait_for, window_origin
from test_takes_window import menu_titles, row_colours

POPUP = (32, 34, 41)  # a menu's background, 0.125 / 0.133 / 0.16 of 255
WHITE = (255, 255, 255)


def column_colours(server, x, top, bottom):
    return [(y, row_colours(server, y, x + 1)[x]) for y in range(int(top), int(bottom))]


def popup_bottom(server, x):
    """The last row of the open menu's background under the column x."""
    _, _, _, height = window_origin(server)
    rows = [y for y, colour in column_colours(server, x, LINE, height - 1) if colour == POPUP]
    return max(rows) if rows else None


def white_rows(server):
    """Rows (every fourth) holding at least 60 white pixels: the QR code's field and its light modules;
    nothing else in the window is white."""
    _, _, width, height = window_origin(server)
    return sum(1 for y in range(int(LINE), height, 4) if row_colours(server, y, width).count(WHITE) >= 60)


def web_page_window_shows_a_qr_code(build_dir):
    server = start_server(build_dir)
    try:
        harness.wait_for_log(server, "Web page at")
        titles = menu_titles(server)
        assert len(titles) >= 2, titles
        settings = titles[1]
        opened = False
        for _ in range(5):
            click(server, *settings)
            bottom = popup_bottom(server, settings[0] + 10)
            if bottom is None:
                continue
            # "Web Page..." is the menu's last item.
            click(server, settings[0] + 20, bottom - PAD_Y + 4 - FONT / 2)
            if wait_for(lambda: white_rows(server) * 4 >= 150, 3):
                opened = True
                break
        screenshot(server, "web-page-window.png")
        assert opened, "no QR code after Settings > Web Page..."
        print("QR code %d rows high" % (white_rows(server) * 4))
    finally:
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(web_page_window_shows_a_qr_code)
