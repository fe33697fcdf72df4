"""The Windows build of the server, run under Wine as a user would run it: the .exe copied into a temporary
folder with its own data folder. Headless it streams "encoder_data" and OpenTrackIO in exactly the form the
Linux build sends; a pseudo-terminal given to Wine as a COM port is read as a serial encoder whose value
reaches every output; settings.xml is written with CR LF and read back; Ctrl+C ends it cleanly; the web API
answers with the token of the data folder's web-token file and refuses without it; the window opens on the
virtual display and Escape ends it with status 0; the session's end (Wine's `wineboot --end-session`, which
sends WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window, then ends the process) closes the take
and saves the settings, headless and with the window.

Run by scripts/test-windows.sh inside a private network namespace, with a Wine prefix and wineserver of
its own (WINEPREFIX set): python3 test_windows_exe.py --build-dir BUILD-WINDOWS --linux-build-dir BUILD."""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

import harness  # noqa: E402
from test_configured_by_settings import osc_messages  # noqa: E402
from test_freed_output import decode_d1  # noqa: E402
from test_samples_on_the_wire import ENCODER_DATA  # noqa: E402
from test_takes import read_usda  # noqa: E402

COM_PORT = "COM7"
OSC_PORT = 9200
OTIO_PORT = 9201
FREED_PORT = 9202
TARVO_PORT = 9203
VALUE = 5120


def wine_environment():
    return {"WINEDEBUG": os.environ.get("WINEDEBUG", "-all"),
            "WINEDLLOVERRIDES": os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")}


class WindowsServer(harness.Server):
    """harness.Server with the .exe started through Wine. It is ended with Ctrl+C: under Wine SIGINT reaches
    the program's console handler, while SIGTERM ends it unasked."""

    EXECUTABLE = "tarvo-server.exe"
    STOP_SIGNAL = signal.SIGINT

    def start(self, wait_window=True, args=(), wrapper=(), env=None):
        environment = wine_environment()
        environment.update(env or {})
        return super().start(wait_window=wait_window, args=args, wrapper=("wine",) + tuple(wrapper), env=environment)

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)


def structure(value):
    """The shape of a JSON value: member names in order and value types, values left out."""
    if isinstance(value, dict):
        return [(key, structure(item)) for key, item in value.items()]
    if isinstance(value, list):
        return ["list", [structure(item) for item in value]]
    return type(value).__name__


def first_datagrams(server, receiver, seconds=2.0):
    harness.collect(receiver, 1.5)  # start-up
    got = [d for _, d in harness.collect(receiver, seconds)]
    assert got, "nothing received\n" + server.logs()
    return got


def headless_streams_as_the_linux_build(build_dir, linux_build_dir):
    forms = {}
    for name, make in (("windows", lambda: WindowsServer(build_dir)),
                       ("linux", lambda: harness.Server(linux_build_dir))):
        server = make()
        tarvo_rx = harness.multicast_receiver("236.12.12.12", 60608)
        otio_rx = harness.multicast_receiver("239.135.1.1", 55555)
        try:
            server.start_headless()
            tarvo = first_datagrams(server, tarvo_rx)
            otio = [d for _, d in harness.collect(otio_rx, 0.5)]
            assert otio, "no OpenTrackIO from the %s build\n%s" % (name, server.logs())
            rate = len(tarvo) / 2.0
            assert 350 <= rate <= 510, "%s build: %.0f encoder_data/s at the default 500/s" % (name, rate)
            for d in tarvo:
                assert ENCODER_DATA.match(d), "%s build: %r" % (name, d)
            # Each sample once, in order: nothing on the way sends a datagram twice.
            numbers = [json.loads(d[16:])["timing"]["sequenceNumber"] for d in otio]
            assert all(b > a for a, b in zip(numbers, numbers[1:])), "%s build: sequence %s" % (name, numbers[:20])
            # The same bytes but for the time stamp.
            forms[name] = {
                "tarvo": {re.sub(rb'"timestamp":"[^"]*"', b'"timestamp":""', d) for d in tarvo},
                "otio_header": {d[:4] for d in otio},
                "otio": {json.dumps(structure(json.loads(d[16:]))) for d in otio},
            }
        finally:
            server.cleanup()
            tarvo_rx.close()
            otio_rx.close()
    for part in ("tarvo", "otio_header", "otio"):
        assert forms["windows"][part] == forms["linux"][part], "%s differs:\nWindows %s\nLinux   %s" % (
            part, sorted(forms["windows"][part])[:2], sorted(forms["linux"][part])[:2])


def wine_com_port(pty_path):
    """Gives Wine the pseudo-terminal as COM_PORT: the device link, and the registry entry that lists it
    among the system's serial ports (read by the wineserver when it starts, so it is restarted)."""
    prefix = os.environ["WINEPREFIX"]
    link = os.path.join(prefix, "dosdevices", COM_PORT.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(pty_path, link)
    env = dict(os.environ, **wine_environment())
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", COM_PORT, "/d", pty_path, "/f"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], env=env, check=False)
    subprocess.run(["wineserver", "-w"], env=env, check=False)
    # Its object dump when a terminal's far end closes (thousands of lines) goes nowhere.
    subprocess.run(["wineserver", "-p"], env=env, check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["wineboot"], env=env, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)


def serial_settings():
    encoder = "USB CDC " + COM_PORT
    camera = harness.CameraSetting(focus=1, iris=1, zoom=1, focus_encoder=encoder, iris_encoder=encoder,
                                   zoom_encoder=encoder, freed_id=3)
    return harness.settings_xml(
        rate=200, tarvo2=["127.0.0.1:%d" % TARVO_PORT], osc=["127.0.0.1:%d" % OSC_PORT],
        opentrackio=["127.0.0.1:%d" % OTIO_PORT], serial_ports=[COM_PORT], cameras=[camera],
        encoders=[harness.EncoderSetting(), harness.EncoderSetting(encoder)], freed=["127.0.0.1:%d" % FREED_PORT])


def wait_for_encoder_value(server, tarvo_rx, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for _, d in harness.collect(tarvo_rx, 0.2):
            if json.loads(d)["encoder_data"]["focusRaw"] == VALUE:
                return
        if server.proc.poll() is not None:
            break
    raise AssertionError("no encoder_data with focusRaw %d within %s s\n%s" % (VALUE, timeout, server.logs()))


def com_port_reaches_every_output_and_settings_use_crlf(build_dir, _linux_build_dir):
    master, slave = os.openpty()
    wine_com_port(os.ttyname(slave))
    text = serial_settings()
    # Written with LF, as by an editor on another system: read all the same, saved back with CR LF.
    server = WindowsServer(build_dir, settings_xml=text)
    receivers = {name: harness.unicast_receiver(port) for name, port in
                 (("tarvo", TARVO_PORT), ("osc", OSC_PORT), ("otio", OTIO_PORT), ("freed", FREED_PORT))}
    feeder = harness.Feeder(master, VALUE)
    try:
        for run in (1, 2):
            server.start(wait_window=False, args=("--headless", "--status"))
            wait_for_encoder_value(server, receivers["tarvo"])
            got = {}
            for name, rx in receivers.items():
                harness.collect(rx, 0.2)  # what queued up meanwhile
                got[name] = [d for _, d in harness.collect(rx, 1.0)]
            assert all(got.values()), "run %d: missing outputs %s\n%s" % (
                run, {k: len(v) for k, v in got.items()}, server.logs())
            last = json.loads(got["tarvo"][-1])["encoder_data"]
            assert (last["focusRaw"], last["irisRaw"], last["focalLengthRaw"]) == (VALUE,) * 3, last
            messages = dict(osc_messages(d) for d in got["osc"][-4:])
            assert messages["/tarvo/Camera 1/raw"] == [float(VALUE)] * 3, messages
            sample = json.loads(got["otio"][-1][16:])
            assert sample["lens"]["rawEncoders"] == {"focus": VALUE, "iris": VALUE, "zoom": VALUE}, sample["lens"]
            d1 = decode_d1(got["freed"][-1])
            assert d1["checksum_ok"] and d1["id"] == 3 and d1["focus"] == VALUE and d1["zoom"] == VALUE, d1
            # The configured rate, read back from the file (200/s, not the default 500/s).
            rate = len(got["tarvo"]) / 1.0
            assert 150 <= rate <= 210, "run %d: %.0f datagrams/s at 200/s" % (run, rate)
            server.interrupt()
            assert server.wait_exit(timeout=15) == 0, server.logs()
            saved = server.settings_text()
            assert saved == text.replace("\n", "\r\n"), "run %d: settings.xml is not the same text in CR LF:\n%r" % (
                run, saved[:400])
        assert "Read failed" not in server.log_text(), server.log_text()
    finally:
        feeder.stop()
        server.cleanup()
        for rx in receivers.values():
            rx.close()
        os.close(master)
        os.close(slave)


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path, token=None):
    """(status, body) of GET path on 127.0.0.1:port; None while nothing listens there."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path, headers={"Authorization": "Bearer " + token} if token else {})
        response = connection.getresponse()
        return response.status, response.read()
    except (ConnectionRefusedError, ConnectionResetError):
        return None
    finally:
        connection.close()


def web_api_answers_with_the_token_only(build_dir, _linux_build_dir):
    """Twice: the first start makes the web-token file, the second reads it back (and keeps it private)."""
    port = free_tcp_port()
    server = WindowsServer(build_dir)
    token_file = os.path.join(server.data, "web-token")
    token = None
    try:
        for run in (1, 2):
            server.start(wait_window=False, args=("--headless", "--web", "127.0.0.1:%d" % port))
            answered = harness.wait_for(lambda: server.proc.poll() is not None or (
                os.path.exists(token_file) and http_get(port, "/api/status") is not None), 30)
            assert answered and server.proc.poll() is None, "run %d: no web server on port %d\n%s" % (
                run, port, server.logs())
            with open(token_file) as f:
                text = f.read().strip()
            assert re.fullmatch(r"[0-9a-f]{64}", text), "web-token holds %r" % text
            assert token in (None, text), "run %d: the token changed" % run
            token = text

            status, body = http_get(port, "/api/status", token)
            assert status == 200, "run %d: %s %r\n%s" % (run, status, body[:300], server.logs())
            answer = json.loads(body)
            assert "version" in answer and "ticks" in answer, sorted(answer)
            for token_sent in (None, token[:-1] + ("0" if token[-1] != "0" else "1")):
                status, body = http_get(port, "/api/status", token_sent)
                assert status == 401, "token %r: %s %r" % (token_sent, status, body[:300])

            server.interrupt()
            assert server.wait_exit(timeout=15) == 0, server.logs()
        log = server.log_text()
        assert token not in log, "the token is in the log"
        assert "[Web]" in log and "[warning] [Web]" not in log and "[error] [Web]" not in log, log
    finally:
        server.cleanup()


def window_opens_and_escape_ends_it(build_dir, _linux_build_dir):
    if not os.environ.get("DISPLAY"):
        raise AssertionError("no display: run under xvfb-run")
    server = WindowsServer(build_dir)
    tarvo_rx = harness.multicast_receiver("236.12.12.12", 60608)
    try:
        server.start()
        assert server.window_title() == harness.TITLE, server.window_title()
        first_datagrams(server, tarvo_rx, 1.0)
        time.sleep(1.0)  # a few frames drawn
        shot = os.environ.get("TARVO_WINDOWS_SCREENSHOT")
        if shot:
            server.screenshot(shot)
        server.press_escape()
        assert server.wait_exit(timeout=15) == 0, server.logs()
        assert "\r\n" in server.settings_text()
    finally:
        server.cleanup()
        tarvo_rx.close()


def take_is_whole(takes_folder):
    """The take's files as closed at the end: every JSON line whole, one CSV row per line, the USD layer
    written to its last brace (it is written when the take ends)."""
    names = os.listdir(takes_folder)
    jsonl = [n for n in names if n.endswith(".jsonl")]
    assert len(jsonl) == 1, names
    base = os.path.join(takes_folder, jsonl[0][:-len(".jsonl")])
    with open(base + ".jsonl", newline="") as f:
        lines = f.read().splitlines()
    assert lines and all(json.loads(line)["timing"] for line in lines), "%d lines" % len(lines)
    with open(base + "_Camera 1.csv", newline="") as f:
        rows = f.read().splitlines()
    assert len(rows) == len(lines) + 1, (len(rows), len(lines))
    with open(base + "_Camera 1.usda") as f:
        prim, _, _ = read_usda(f.read())
    assert prim == "Camera_1", prim
    return len(lines)


def session_end_closes_the_take_and_saves_the_settings(build_dir, _linux_build_dir):
    """Wine makes no window at all without a display (CreateWindowEx fails with error 0), so this needs the
    virtual display even headless; on Windows every program of a session has its desktop."""
    if not os.environ.get("DISPLAY"):
        raise AssertionError("no display: run under xvfb-run")
    for face, args, ready in (("headless", ("--headless", "--record"), "Recording take"),
                              ("window", (), "[Web]")):
        text = harness.settings_xml()  # with LF: saved back at the exit with CR LF
        server = WindowsServer(build_dir, settings_xml=text)
        try:
            server.start(wait_window=not args, args=args + ("--no-web",))
            harness.wait_for_log(server, ready, timeout=40)
            time.sleep(1.0)  # some samples in the take
            subprocess.run(["wine", "wineboot", "--end-session"], env=dict(os.environ, **wine_environment()),
                           check=True, timeout=60, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            # wineboot returns once the program has answered WM_ENDSESSION, and ends what is left of it.
            server.wait_exit(timeout=15)
            log = server.log_text()
            assert "[Session] The session is ending" in log, "%s: the session's end was not heard\n%s" % (
                face, server.logs())
            assert "not all heard" not in log, log
            assert server.settings_text() == text.replace("\n", "\r\n"), "%s: settings.xml not saved at the end" % face
            if "--record" in args:
                assert " ended: " in log, "the take was not closed\n" + log
                assert take_is_whole(os.path.join(server.data, "takes")) > 100
        finally:
            server.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--linux-build-dir", required=True)
    parser.add_argument("checks", nargs="*")
    args = parser.parse_args()
    harness.require_safe_environment(need_display=False)
    if "WINEPREFIX" not in os.environ or shutil.which("wine") is None:
        print("SKIPPED: needs wine and a Wine prefix of the test's own (scripts/test-windows.sh sets one up)")
        sys.exit(harness.SKIP)
    checks = [headless_streams_as_the_linux_build, com_port_reaches_every_output_and_settings_use_crlf,
              web_api_answers_with_the_token_only, window_opens_and_escape_ends_it,
              session_end_closes_the_take_and_saves_the_settings]
    runner = harness.Checks()
    for check in checks:
        if not args.checks or check.__name__ in args.checks:
            runner.run(check, os.path.abspath(args.build_dir), os.path.abspath(args.linux_build_dir))
    runner.finish()


if __name__ == "__main__":
    main()
