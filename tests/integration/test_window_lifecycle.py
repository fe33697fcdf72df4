"""The window opens with its title, and Escape and the close button both end the program with status 0."""

import harness


def escape_ends_the_program(build_dir):
    server = harness.Server(build_dir).start()
    try:
        assert server.window_title() == harness.TITLE, server.window_title()
        server.press_escape()
        status = server.wait_exit(timeout=8)
        assert status == 0, "status %s\n%s" % (status, server.logs())
    finally:
        server.cleanup()


def closing_the_window_ends_the_program(build_dir):
    server = harness.Server(build_dir).start()
    try:
        server.close_window()
        status = server.wait_exit(timeout=8)
        assert status == 0, "status %s\n%s" % (status, server.logs())
    finally:
        server.cleanup()


if __name__ == "__main__":
    args = harness.parse_args()
    harness.require_safe_environment()
    checks = harness.Checks()
    checks.run(escape_ends_the_program, args.build_dir)
    checks.run(closing_the_window_ends_the_program, args.build_dir)
    checks.finish()
