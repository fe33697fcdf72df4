"""Runs the real tarvo-server as a user would: a copy of the executable in a temporary folder with its
own data folder and settings.xml, on the virtual display the test command provides, inside the private
network namespace the test command made. Receivers join the server's groups on loopback."""

import argparse
import contextlib
import dataclasses
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TITLE = "TARVO Server 4.0"


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args, _ = parser.parse_known_args()
    return args


def only_loopback_network():
    """True when no interface but loopback has an address: nothing we send can leave the machine."""
    out = subprocess.run(["ip", "-o", "addr", "show"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[1] != "lo":
            return False
    return True


def require_safe_environment(need_display=True):
    if not only_loopback_network():
        print("SKIPPED: this test starts the server, which sends multicast; run it inside a private "
              "network namespace (scripts/netns.sh) with only loopback up")
        sys.exit(SKIP)
    if need_display and not os.environ.get("DISPLAY"):
        print("SKIPPED: no display; run it under xvfb-run")
        sys.exit(SKIP)


def wait_for(predicate, seconds):
    """True once `predicate` holds, checked every 50 ms for at most `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def multicast_receiver(group, port, timeout=0.2):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    mreq = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("127.0.0.1"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
    s.settimeout(timeout)
    return s


def unicast_receiver(port, timeout=0.2):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.bind(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
    s.settimeout(timeout)
    return s


SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def collect(sock, seconds):
    """All datagrams that arrive within the given time, with their arrival times (monotonic seconds).
    The time is the kernel's stamp of each datagram's arrival, so a test process the machine held up
    still sees when each one came rather than when it got round to reading it."""
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    realtime_ahead = time.time() - time.monotonic()
    end = time.monotonic() + seconds
    got = []
    while time.monotonic() < end:
        try:
            data, ancillary, _, _ = sock.recvmsg(65536, 64)
        except socket.timeout:
            continue
        at = time.monotonic()
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                seconds_part, nanoseconds = struct.unpack("qq", value[:16])
                at = min(at, seconds_part + nanoseconds / 1e9 - realtime_ahead)
        got.append((at, data))
    return got


def wait_for_log(server, text, timeout=30.0):
    """The first line of the server's log file that contains `text`, waiting for it to appear."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for line in server.log_text().splitlines():
            if text in line:
                return line
        if server.proc is not None and server.proc.poll() is not None:
            break
        time.sleep(0.2)
    raise AssertionError("no log line with %r within %s s\n%s" % (text, timeout, server.logs()))


@contextlib.contextmanager
def slow_link(near="10.77.0.1", far="10.77.0.2", rate="1mbit"):
    """A slow network link inside the private namespace, removed at the end: a pair of virtual
    interfaces, the near end with address `near`/24 and a token bucket of `rate` (tc tbf; rate None
    for a link at full speed) with a queue as long as a network card's (1000 full-size frames). `far`
    is a neighbour on it that nobody answers (a made-up hardware address): what is sent to it crosses
    the link and is lost at the other end, as with a receiver that has gone away. Yields `far`."""
    def run(*args):
        subprocess.run(list(args), check=True)

    run("ip", "link", "add", "tslow0", "type", "veth", "peer", "name", "tslow1")
    try:
        run("ip", "addr", "add", near + "/24", "dev", "tslow0")
        run("ip", "link", "set", "tslow0", "up")
        run("ip", "link", "set", "tslow1", "up")
        if rate is not None:
            run("tc", "qdisc", "add", "dev", "tslow0", "root", "tbf", "rate", rate, "burst", "10kb",
                "limit", str(1000 * 1514))
        run("ip", "neigh", "replace", far, "lladdr", "02:00:00:00:00:02", "dev", "tslow0", "nud", "permanent")
        yield far
    finally:
        subprocess.run(["ip", "link", "del", "tslow0"], check=False)


@dataclasses.dataclass
class CameraSetting:
    """One <camera> of settings.xml: focus, iris and zoom are positions in the encoder list, the
    *_encoder fields the names of those encoders."""
    name: str = "Camera 1"
    focus: int = 0
    iris: int = 0
    zoom: int = 0
    focus_encoder: str = ""
    iris_encoder: str = ""
    zoom_encoder: str = ""
    freed_id: int = 0


@dataclasses.dataclass
class EncoderSetting:
    """One <encoder> of settings.xml with its lens map (position in the map list and file name)."""
    name: str = "None"
    map: int = 0
    map_name: str = ""


def settings_xml(rate=500, tarvo2=(), osc=(), osc_send_as_int=0, opentrackio=(), source_number=1,
                 serial_ports=(), cameras=(CameraSetting(),), encoders=(EncoderSetting(),), freed=(),
                 general_only=False, freed_inputs=(), opentrackio_sources=(), opentrackio_port=0):
    """The text of a settings.xml in the layout the server itself writes, so that a test can compare the
    file after a run with what it wrote. tarvo2, osc, opentrackio and freed are destinations
    ("address:port"); the <freed> section is written only when it has one, as the server does. The
    defaults are those of a fresh server: "Camera 1" with nothing assigned and the "None" encoder.
    general_only: just the <settings> section, the rest left to the server's defaults. freed_inputs: FreeD
    input ports; opentrackio_sources and opentrackio_port: the OpenTrackIO input (each section written only
    when it has something, as the server does). Values are written as given (no escaping)."""

    def value(tag, text):
        return ["<%s>%s</%s>" % (tag, text, tag)]

    def element(tag, children):
        return ["<%s>" % tag] + ["    " + line for line in children] + ["</%s>" % tag]

    def section(tag, children):
        return element(tag, children) if children else ["<%s></%s>" % (tag, tag)]

    def destinations(tag, addresses):
        return [line for address in addresses for line in element(tag, value("ip", address))]

    lines = element("settings", value("version", 2) + value("outputrate", rate) + value("delayms", "0.000000000")
                    + value("tcframerate", 2) + value("tcdropframe", 0) + value("ipAddress", "ANY"))
    if not general_only:
        lines += section("tarvo2", destinations("node", tarvo2))
        lines += element("osc", value("sendAsInt", osc_send_as_int) + destinations("destination", osc))
        lines += element("opentrackio", value("sourceNumber", source_number) + destinations("destination", opentrackio))
        lines += section("serialencoders", [line for path in serial_ports for line in element("port", value("path", path))])
        lines += section("cameras", [line for c in cameras for line in element("camera", (
            value("name", c.name) + value("focus", c.focus) + value("iris", c.iris) + value("zoom", c.zoom)
            + value("focusEncoder", c.focus_encoder) + value("irisEncoder", c.iris_encoder)
            + value("zoomEncoder", c.zoom_encoder) + value("freeDId", c.freed_id)))])
        lines += section("encoders", [line for e in encoders for line in element("encoder", (
            value("name", e.name) + value("map", e.map) + value("mapName", e.map_name)))])
        if freed:
            lines += element("freed", destinations("destination", freed))
        if freed_inputs:
            lines += element("freedInputs", [line for port in freed_inputs for line in value("port", port)])
        if opentrackio_sources or opentrackio_port:
            lines += element("opentrackioInputs", [line for n in opentrackio_sources for line in value("sourceNumber", n)]
                             + (value("port", opentrackio_port) if opentrackio_port else []))
    return "".join(line + "\n" for line in lines)


class Feeder:
    """Writes the current value to the terminal every 10 ms, as an encoder streams its count."""

    def __init__(self, master_fd, value):
        # Never blocks: with nobody reading (before the port is opened, after the server ended) the
        # terminal's buffer fills, and the writes that do not fit are dropped as a device's would be.
        os.set_blocking(master_fd, False)
        self.fd, self.value, self.running = master_fd, value, True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                os.write(self.fd, b"%d\r\n" % self.value)
            except OSError:
                pass
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()


class Server:
    EXECUTABLE = "tarvo-server"
    STOP_SIGNAL = signal.SIGTERM  # how stop() asks the program to end

    def __init__(self, build_dir, settings_xml=None, lensmaps=None):
        self.root = tempfile.mkdtemp(prefix="tarvo-it-")
        self.exe = os.path.join(self.root, self.EXECUTABLE)
        shutil.copy2(os.path.join(build_dir, self.EXECUTABLE), self.exe)
        self.data = os.path.join(self.root, "data")
        os.makedirs(os.path.join(self.data, "lensmaps"))
        if settings_xml is not None:
            with open(os.path.join(self.data, "settings.xml"), "w", newline="") as f:
                f.write(settings_xml)
        for name, text in (lensmaps or {}).items():
            with open(os.path.join(self.data, "lensmaps", name), "w", newline="") as f:
                f.write(text)
        self.proc = None
        self.window = None

    def start(self, wait_window=True, args=(), wrapper=(), env=None):
        """Starts the copy. args: options such as "--headless"; wrapper: a command the executable is
        started under (e.g. unshare ... sh -c ...); env: extra environment variables."""
        self.stdout = open(os.path.join(self.root, "stdout.txt"), "w")
        self.stderr = open(os.path.join(self.root, "stderr.txt"), "w")
        environment = dict(os.environ)
        environment.update(env or {})
        self.proc = subprocess.Popen(list(wrapper) + [self.exe] + list(args), cwd=self.root, stdout=self.stdout,
                                     stderr=self.stderr, env=environment)
        if wait_window and "--headless" not in args:
            self.window = self.wait_for_window()
        return self

    def start_headless(self, **kwargs):
        return self.start(wait_window=False, args=("--headless",), **kwargs)

    def log_text(self):
        """The server's own log file (data/logs/tarvo-server.log)."""
        path = os.path.join(self.data, "logs", "tarvo-server.log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def open_files(self):
        """Number of file descriptors the running server holds."""
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def resident_kib(self):
        """Resident memory of the running server in KiB."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def wait_for_window(self, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise AssertionError("server ended early with status %s\n%s" % (self.proc.returncode, self.logs()))
            r = subprocess.run(["xdotool", "search", "--name", "^" + TITLE + "$"], capture_output=True, text=True)
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        raise AssertionError("no window titled %r within %s s\n%s" % (TITLE, timeout, self.logs()))

    def window_title(self):
        return subprocess.run(["xdotool", "getwindowname", self.window], capture_output=True, text=True).stdout.strip()

    def press_escape(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)
        subprocess.run(["xdotool", "key", "--window", self.window, "Escape"], check=True)

    def close_window(self, attempts=5):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW). Under a
        bare virtual display the request is now and then not delivered, so it is repeated, as a user
        clicks again, until the program ends."""
        for _ in range(attempts):
            self._send_delete_window()
            try:
                self.proc.wait(timeout=2)
                return
            except subprocess.TimeoutExpired:
                pass

    def _send_delete_window(self):
        from Xlib import X, display, protocol
        d = display.Display()
        w = d.create_resource_object("window", int(self.window))
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        d.flush()
        d.close()

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("server did not end within %s s\n%s" % (timeout, self.logs()))

    def settings_text(self):
        with open(os.path.join(self.data, "settings.xml"), encoding="utf-8", newline="") as f:
            return f.read()

    def logs(self):
        out = []
        for name in ("stdout.txt", "stderr.txt", "data/logs/tarvo-server.log"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    out.append("--- %s ---\n%s" % (name, f.read()[-4000:]))
        return "\n".join(out)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=False)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(self.STOP_SIGNAL)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class Checks:
    """Tiny test runner: each check is a function; prints 'N passed, N failed'."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, fn, *args):
        name = fn.__name__
        try:
            fn(*args)
            self.passed += 1
            print("PASS", name, flush=True)
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            self.failed += 1
            print("FAIL", name, "\n", e, flush=True)

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        sys.exit(1 if self.failed else 0)


def run_checks(*checks, need_display=True):
    """A test file's main: each check is called with the build folder; skips outside a safe namespace."""
    args = parse_args()
    require_safe_environment(need_display=need_display)
    runner = Checks()
    for check in checks:
        runner.run(check, args.build_dir)
    runner.finish()
