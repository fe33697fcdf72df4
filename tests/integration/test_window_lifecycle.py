"""The window opens with its title, and Escape, the close button and a termination request all end the
program with status 0."""

import harness

WAYS_OUT = [
    ("escape", lambda server: server.press_escape()),
    ("close button", lambda server: server.close_window()),
    ("termination request", lambda server: server.proc.terminate()),
]


def each_way_out_ends_the_program_with_status_0(build_dir):
    for name, leave in WAYS_OUT:
        server = harness.Server(build_dir).start()
        try:
            assert server.window_title() == harness.TITLE, server.window_title()
            leave(server)
            status = server.wait_exit(timeout=8)
            assert status == 0, "%s: status %s\n%s" % (name, status, server.logs())
            assert "<name>Camera 1</name>" in server.settings_text(), name
        finally:
            server.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        each_way_out_ends_the_program_with_status_0,
    )
