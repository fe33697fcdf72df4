"""The real server with the stand-in companion (tools/veltrin_companion_standin) where the server looks
for its companion: "veltriniserver-linux-x64/veltriniserver" beside the executable. The companion is
started with the engine as the server's child, its encoder "E7", assigned as the focus of "Camera 1" by
name in settings.xml, reaches the outputs, and the companion is gone after the program's exit. Without
the companion the program runs on and says so once. (The flash command sent when an encoder's identify
is set is checked by the companion link's tests: this build offers no way to set identify from outside.)"""

import os
import shutil
import time

import harness

SETTINGS = harness.settings_xml(cameras=[harness.CameraSetting(focus_encoder="E7")])


def status_field(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return line.split()[1]
    except FileNotFoundError:
        return None
    return None


def install_companion(build_dir, server, options):
    folder = os.path.join(server.root, "veltriniserver-linux-x64")
    os.makedirs(folder)
    path = os.path.join(folder, "veltriniserver")
    shutil.copy2(os.path.join(build_dir, "veltrin-companion-standin"), path)
    with open(path + ".options", "w") as f:
        f.write("\n".join(options) + "\n")


def companion_started_with_the_engine_its_encoders_flow_and_it_ends_at_exit(build_dir):
    rx = harness.multicast_receiver("236.12.12.12", 60608)
    server = harness.Server(build_dir, settings_xml=SETTINGS)
    pid_file = os.path.join(server.root, "companion.pid")
    install_companion(build_dir, server, ["--id", "E7", "--value", "E7=4242", "--pid-file", pid_file, "--seconds", "120"])
    try:
        server.start()
        end = time.monotonic() + 5
        while not os.path.exists(pid_file) and time.monotonic() < end:
            time.sleep(0.05)
        assert os.path.exists(pid_file), "the companion was not started\n" + server.logs()
        with open(pid_file) as f:
            pid = int(f.read())
        assert status_field(pid, "PPid") == str(server.proc.pid), "the companion is not the server's child"

        harness.collect(rx, 0.3)
        got = [d for _, d in harness.collect(rx, 1.0)]
        assert got, "no encoder_data\n" + server.logs()
        assert b'"focusRaw":4242' in got[-1], got[-1]

        server.press_escape()
        assert server.wait_exit(timeout=10) == 0, server.logs()
        assert status_field(pid, "State") is None, "the companion is still there: %s" % status_field(pid, "State")
        assert "CreateProcess failed" not in server.logs(), server.logs()
    finally:
        server.cleanup()
        rx.close()


def missing_companion_is_reported_once(build_dir):
    server = harness.Server(build_dir, settings_xml=SETTINGS)
    try:
        server.start()
        time.sleep(2.0)  # some two thousand worker iterations
        logs = server.logs()
        with open(os.path.join(server.root, "stdout.txt"), errors="replace") as f:
            stdout = f.read()
        assert stdout.count("CreateProcess failed (2).") == 1, logs
        assert server.log_text().count("The companion program could not be started: ") == 1, logs
        assert "veltriniserver-linux-x64/veltriniserver: No such file or directory" in logs, logs
        assert "socket is invalid" not in logs, logs
        server.press_escape()
        assert server.wait_exit(timeout=10) == 0, server.logs()
    finally:
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        companion_started_with_the_engine_its_encoders_flow_and_it_ends_at_exit,
        missing_companion_is_reported_once,
    )
