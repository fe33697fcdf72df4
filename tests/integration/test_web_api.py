"""The web API of the real headless server, in the network namespace, with a serial encoder on a
pseudo-terminal and a lens map: /api/status shows the encoder's raw and mapped value, the event stream
delivers at least 8 events a second, an encoder assigned over the API changes what arrives on the wire,
a take started over the API leaves its files, a setting changed over it is saved to settings.xml; and
the API refuses what it must (a table: no token, wrong token, foreign Host, cross-origin POST, a 1 MiB
body, malformed JSON, an unknown camera, a take file outside the list, the 33rd watcher)."""

import json
import os
import re
import socket
import tempfile
import time

import harness
from test_serial_replug import Encoder
from web_client import Web

# Raw 1000 -> 200 cm, 2000 -> 300 cm (the first column names the rows); halfway, 1500, is 250 cm.
FOCUS_MAP = "0,1000,2000\n100,200,300\n"
FOCUS_RAW = re.compile(rb'"cameraName":"Camera 1".*?"focusRaw":(-?[0-9]+)')
ZOOM_RAW = re.compile(rb'"cameraName":"Camera 1".*?"focalLengthRaw":(-?[0-9]+)')


class Rig:
    """The headless server with one serial encoder (a pseudo-terminal fed a fixed value) as Camera 1's
    focus through the map Focus.csv."""

    def __init__(self, build_dir, args=()):
        self.folder = tempfile.mkdtemp(prefix="tarvo-web-")
        self.path = os.path.join(self.folder, "ttyFocus")
        self.encoder = Encoder(self.path)
        self.name = "USB CDC " + self.path
        settings = """<settings><outputrate>200</outputrate></settings>
<serialencoders><port><path>%s</path></port></serialencoders>
<cameras><camera><name>Camera 1</name><focusEncoder>%s</focusEncoder></camera></cameras>
<encoders><encoder><name>%s</name><mapName>Focus.csv</mapName></encoder></encoders>
""" % (self.path, self.name, self.name)
        self.server = harness.Server(build_dir, settings_xml=settings, lensmaps={"Focus.csv": FOCUS_MAP})
        self.server.start(wait_window=False, args=("--headless",) + tuple(args))
        self.feeder = harness.Feeder(self.encoder.master, 1500)
        self.web = Web(self.server)

    def close(self):
        self.feeder.stop()
        self.server.cleanup()
        self.encoder.unplug()
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)


def wire_value(rx, pattern, wanted, timeout=5.0):
    end = time.monotonic() + timeout
    seen = None
    while time.monotonic() < end:
        try:
            data, _ = rx.recvfrom(65536)
        except OSError:
            continue
        m = pattern.search(data)
        if m:
            seen = int(m.group(1))
            if seen == wanted:
                return seen
    raise AssertionError("wanted %s on the wire, last seen %s" % (wanted, seen))


def status_events_assignment_take_and_settings(build_dir):
    rx = harness.multicast_receiver("236.12.12.12", 60608, timeout=0.05)
    rig = Rig(build_dir)
    try:
        web = rig.web
        web.wait_ready()
        token_file = os.path.join(rig.server.data, "web-token")
        assert os.stat(token_file).st_mode & 0o077 == 0, oct(os.stat(token_file).st_mode)
        assert web.token() not in rig.server.log_text(), "the token is in the log"
        assert "Web page at http://127.0.0.1:8470/" in rig.server.log_text(), rig.server.logs()

        # The encoder's raw count and its mapped value.
        assert harness.wait_for(lambda: web.status()["cameras"][0]["focus"]["raw"] == 1500, 10)
        status = web.status()
        focus = status["cameras"][0]["focus"]
        assert focus == {"encoder": rig.name, "raw": 1500, "value": focus["value"], "unit": "cm"}, focus
        assert abs(focus["value"] - 250.0) < 1e-6, focus
        encoder = [e for e in status["encoders"] if e["name"] == rig.name][0]
        assert encoder["family"] == "serial" and encoder["lensMap"] == "Focus.csv" and encoder["raw"] == 1500, encoder
        assert status["cameras"][0]["zoom"] == {"encoder": None, "raw": None, "value": None, "unit": None}
        assert status["timecode"]["source"] == "free-run" and status["ticks"]["outputRate"] == 200, status

        # The event stream: at least 8 status events a second.
        events, last = web.count_events(3.0)
        assert events >= 24, "%d events in 3 s" % events
        assert last["cameras"][0]["focus"]["raw"] == 1500
        print("event stream: %d status events in 3 s" % events)

        # Zoom assigned over the API: the encoder's count arrives as the camera's zoom on the wire.
        code, body = web.request("PUT", "/api/cameras/Camera%201/zoom", {"encoder": rig.name})
        assert code == 200, (code, body)
        wire_value(rx, ZOOM_RAW, 1500)
        rig.feeder.value = 1700
        wire_value(rx, ZOOM_RAW, 1700)
        wire_value(rx, FOCUS_RAW, 1700)
        code, body = web.request("PUT", "/api/cameras/Camera%201/zoom", {"encoder": None})
        assert code == 200, (code, body)
        wire_value(rx, ZOOM_RAW, 0)

        # A setting changed over the API is saved like the window's.
        code, body = web.request("PUT", "/api/settings", {"outputRate": 250, "delayMs": 20})
        assert code == 200 and body == {"outputRate": 250, "delayMs": 20}, (code, body)
        assert harness.wait_for(lambda: "<outputrate>250</outputrate>" in rig.server.settings_text(), 5)

        # A take over the API leaves its files, listed and readable through the API.
        code, body = web.request("POST", "/api/takes/record", {"slate": "Web"})
        assert code == 201 and body["name"].endswith("_Web_T001"), (code, body)
        name = body["name"]
        time.sleep(1.0)
        assert web.status()["take"]["recording"] is True
        code, body = web.request("POST", "/api/takes/stop")
        assert code == 200 and body["name"] == name, (code, body)
        takes = os.path.join(rig.server.data, "takes")
        assert harness.wait_for(lambda: os.path.exists(os.path.join(takes, name + "_Camera 1.csv")), 5)
        assert os.path.exists(os.path.join(takes, name + ".jsonl"))
        code, body = web.request("GET", "/api/takes")
        listed = [t for t in body["takes"] if t["name"] == name]
        assert code == 200 and listed and listed[0]["cameras"] == ["Camera 1"], (code, body)
        assert name + "_Camera 1.csv" in listed[0]["files"], listed
        code, text = web.request("GET", "/api/takes/" + name.replace(" ", "%20") + "_Camera%201.csv")
        assert code == 200 and isinstance(text, bytes) and len(text.splitlines()) > 100, (code, text[:200])
        print("take %s: %d CSV lines over the API" % (name, len(text.splitlines())))
    finally:
        rig.close()
        rx.close()


def refusals(build_dir):
    rig = Rig(build_dir)
    try:
        web = rig.web
        web.wait_ready()
        token = web.token()
        big = b'{"name": "' + b"x" * (1024 * 1024) + b'"}'
        cases = [
            ("no token", "GET", "/api/status", None, None, {}, None, 401),
            ("wrong token", "GET", "/api/status", None, "0" * len(token), {}, None, 401),
            ("wrong token, cookie", "GET", "/api/status", None, None, {"Cookie": "tarvo_token=" + "1" * 64}, None, 401),
            ("token in the cookie", "GET", "/api/status", None, None, {"Cookie": "tarvo_token=" + token}, None, 200),
            ("foreign Host", "GET", "/api/status", None, True, {"Host": "evil.example:8470"}, None, 421),
            ("foreign Host, page", "GET", "/", None, None, {"Host": "evil.example"}, None, 421),
            ("cross-origin POST", "POST", "/api/cameras", {"name": "X"}, True, {"Origin": "http://evil.example"}, None, 403),
            ("same-origin POST", "POST", "/api/cameras", {"name": "Crane"}, True, {"Origin": "http://127.0.0.1:8470"}, None, 201),
            ("1 MiB body", "POST", "/api/cameras", None, True, {"Content-Type": "application/json"}, big, 413),
            ("malformed JSON", "POST", "/api/cameras", None, True, {"Content-Type": "application/json"}, b'{"name": ', 400),
            ("unknown camera", "PUT", "/api/cameras/Nobody/focus", {"encoder": None}, True, {}, None, 404),
            ("unknown encoder", "PUT", "/api/cameras/Camera%201/focus", {"encoder": "Nobody"}, True, {}, None, 404),
            ("take file ../", "GET", "/api/takes/..%2Fsettings.xml", None, True, {}, None, 404),
            ("take file ../ plain", "GET", "/api/takes/../settings.xml", None, True, {}, None, 404),
            ("web-token as a take", "GET", "/api/takes/web-token", None, True, {}, None, 404),
            ("unknown route", "GET", "/api/secrets", None, True, {}, None, 404),
        ]
        failures = []
        for name, method, path, body, tok, headers, raw, wanted in cases:
            code, answer = web.request(method, path, body=body, token=tok, headers=headers, raw_body=raw)
            if code != wanted:
                failures.append("%s: %d, wanted %d (%r)" % (name, code, wanted, answer))
            elif code >= 400 and path.startswith("/api/") and not (isinstance(answer, dict) and "error" in answer):
                failures.append("%s: %d without {\"error\"} (%r)" % (name, code, answer))
        assert not failures, "\n".join(failures)

        # The 33rd watcher is turned away while every other route keeps answering.
        streams = []
        try:
            for i in range(32):
                sock, line = web.open_stream()
                streams.append(sock)
                assert " 200 " in line, "watcher %d: %s" % (i + 1, line)
            sock, line = web.open_stream()
            sock.close()
            assert " 503 " in line, "the 33rd watcher: " + line
            code, _ = web.request("GET", "/api/status")
            assert code == 200, code
            code, _ = web.request("GET", "/api/lensmaps")
            assert code == 200, code
        finally:
            for sock in streams:
                sock.close()
        # Their places free again once they are gone.
        assert harness.wait_for(lambda: " 200 " in web.open_stream()[1], 5)
        assert token not in rig.server.log_text()
        print("%d refusals as wanted; 32 watchers, the 33rd refused" % len(cases))
    finally:
        rig.close()


def port_in_use_and_no_web(build_dir):
    # Another program holds the port, willing to share it: the server must not share it.
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    blocker.bind(("127.0.0.1", 8471))
    blocker.listen()
    rx = harness.multicast_receiver("236.12.12.12", 60608, timeout=0.05)
    try:
        rig = Rig(build_dir, args=("--web", "127.0.0.1:8471"))
        try:
            harness.wait_for_log(rig.server, "cannot listen on 127.0.0.1:8471")
            wire_value(rx, FOCUS_RAW, 1500)  # the server runs on
            assert rig.server.proc.poll() is None
            assert rig.server.log_text().count("cannot listen") == 1, rig.server.log_text()
        finally:
            rig.close()
        rig = Rig(build_dir, args=("--no-web",))
        try:
            harness.wait_for_log(rig.server, "Web page off")
            wire_value(rx, FOCUS_RAW, 1500)
            try:
                socket.create_connection(("127.0.0.1", 8470), timeout=1).close()
                raise AssertionError("something listens on 8470 with --no-web")
            except ConnectionRefusedError:
                pass
        finally:
            rig.close()
    finally:
        blocker.close()
        rx.close()


if __name__ == "__main__":
    harness.run_checks(
        status_events_assignment_take_and_settings,
        refusals,
        port_in_use_and_no_web,
        need_display=False,
    )
