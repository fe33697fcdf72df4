"""The Windows build under Wine with names beyond ASCII: a data folder named "José Ø 日本" given with
--data-dir, a camera "Cam Ø 日本", a slate "José 日本" and a lens map "José 日本.csv". The log is written in
that folder and names it in UTF-8, the take's files (closed at the exit, Ctrl+C) carry the names in UTF-8
bytes on the Linux side of Wine's drive, the settings file keeps the camera's name.

Run by scripts/test-windows.sh inside a private network namespace, with a Wine prefix and wineserver of
its own (WINEPREFIX set): python3 test_windows_names.py --build-dir BUILD-WINDOWS."""

import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

import harness  # noqa: E402
from test_windows_exe import WindowsServer  # noqa: E402

FOLDER = "José Ø 日本"
CAMERA = "Cam Ø 日本"
SLATE = "José 日本"
LENS_MAP = "José 日本.csv"


def windows_path(path):
    """A Linux path as a Wine program names it (Z: is the Linux root)."""
    return "Z:" + path.replace("/", "\\")


def names_in_utf8_reach_the_log_the_take_and_the_settings(build_dir):
    server = WindowsServer(build_dir, settings_xml=harness.settings_xml(cameras=(harness.CameraSetting(name=CAMERA),)),
                           lensmaps={LENS_MAP: "raw,0,1000\nfocus,30,1000\n"})
    folder = os.path.join(server.root, FOLDER)
    shutil.move(server.data, folder)
    server.data = folder  # log_text() and settings_text() read there
    # Wine turns the Unix arguments into the Windows command line through the Unix locale's character set.
    utf8 = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
    try:
        server.start(wait_window=False, env=utf8,
                     args=("--headless", "--no-web", "--data-dir", windows_path(folder), "--record", "--slate", SLATE))
        harness.wait_for_log(server, "Recording take", timeout=40)
        log = server.log_text()
        assert "Data folders from --data-dir" in log, log
        assert "Settings: %s\\settings.xml" % windows_path(folder) in log, log
        assert "Cannot read lens map" not in log and "not usable" not in log, log
        time.sleep(1.0)  # some samples in the take

        server.interrupt()
        assert server.wait_exit(timeout=30) == 0, server.logs()
        log = server.log_text()
        assert " ended: " in log, "the take was not closed\n" + log

        takes = os.listdir(os.path.join(folder, "takes").encode())
        slate = "_José 日本_T001".encode()
        camera = "_Cam Ø 日本"
        expected = {b".jsonl", (camera + ".csv").encode(), (camera + ".usda").encode()}
        found = {name[name.index(slate) + len(slate):] for name in takes if slate in name}
        assert found == expected, "take files: %r" % takes
        assert ("<name>%s</name>" % CAMERA) in server.settings_text(), server.settings_text()
    finally:
        server.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    harness.require_safe_environment(need_display=False)
    if "WINEPREFIX" not in os.environ or shutil.which("wine") is None:
        print("SKIPPED: needs wine and a Wine prefix of the test's own (scripts/test-windows.sh sets one up)")
        sys.exit(harness.SKIP)
    runner = harness.Checks()
    runner.run(names_in_utf8_reach_the_log_the_take_and_the_settings, os.path.abspath(args.build_dir))
    runner.finish()


if __name__ == "__main__":
    main()
