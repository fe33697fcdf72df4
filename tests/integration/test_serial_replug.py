"""A serial encoder on a pseudo-terminal is unplugged (the terminal closed) and plugged back in (a new
terminal at the same path) 100 times while the headless server runs: its values reach the wire again
every time, and the server's open file count returns to where it was."""

import os
import re
import tempfile
import time

import harness

CYCLES = 100
FOCUS_RAW = re.compile(rb'"cameraName":"Replug".*"focusRaw":(-?[0-9]+)')


class Encoder:
    """A pseudo-terminal standing in for a USB CDC encoder, reached through a fixed path (a symlink),
    as a device that comes back under the same name."""

    def __init__(self, path):
        self.path = path
        self.master, slave = os.openpty()
        slave_path = os.ttyname(slave)
        os.close(slave)
        temp = path + ".new"
        if os.path.lexists(temp):
            os.remove(temp)
        os.symlink(slave_path, temp)
        os.replace(temp, path)

    def send(self, value):
        os.write(self.master, b"%d\r\n" % value)

    def unplug(self):
        os.close(self.master)


def wait_for_value(rx, encoder, value, server, timeout=10.0):
    """Sends the value until it comes back in an encoder_data datagram; returns the seconds it took."""
    start = time.monotonic()
    last_send = 0.0
    while time.monotonic() - start < timeout:
        now = time.monotonic()
        if now - last_send > 0.01:
            encoder.send(value)
            last_send = now
        try:
            data, _ = rx.recvfrom(65536)
        except OSError:
            continue
        m = FOCUS_RAW.search(data)
        if m and int(m.group(1)) == value:
            return time.monotonic() - start
    raise AssertionError("value %d did not reach the wire within %.0f s\n%s" % (value, timeout, server.logs()))


def open_files(server):
    """The server's open files, less pipes: the server opens none, but a sanitizer build talks to its
    symbolizer through a pair the first time it has a stack to name."""
    folder = "/proc/%d/fd" % server.proc.pid
    targets = []
    for fd in os.listdir(folder):
        try:
            targets.append(os.readlink(os.path.join(folder, fd)))
        except OSError:
            pass  # closed while listed
    return [t for t in targets if not t.startswith("pipe:")]


def settled_open_files(server, expected, timeout=2.0):
    """The server's open file count once it equals `expected`, or the last count after the timeout: a
    settings save holds a file open for a moment, a leak holds it for good."""
    end = time.monotonic() + timeout
    files = len(open_files(server))
    while files != expected and time.monotonic() < end:
        time.sleep(0.05)
        files = len(open_files(server))
    return files


def values_resume_after_every_replug(build_dir):
    folder = tempfile.mkdtemp(prefix="tarvo-replug-")
    path = os.path.join(folder, "ttyTessaro")
    encoder = Encoder(path)
    settings = """<settings><outputrate>200</outputrate></settings>
<serialencoders><port><path>%s</path></port></serialencoders>
<cameras><camera><name>Replug</name><focusEncoder>USB CDC %s</focusEncoder></camera></cameras>
""" % (path, path)
    rx = harness.multicast_receiver("236.12.12.12", 60608, timeout=0.05)
    server = harness.Server(build_dir, settings_xml=settings).start_headless()
    try:
        wait_for_value(rx, encoder, 1, server)
        time.sleep(2.5)  # past the saves of the first seconds (each holds a file open for a moment)
        baseline = len(open_files(server))
        longest = 0.0
        for cycle in range(CYCLES):
            encoder.unplug()
            encoder = Encoder(path)
            longest = max(longest, wait_for_value(rx, encoder, 1000 + cycle, server))
            files = settled_open_files(server, baseline)
            assert files == baseline, "cycle %d: %d open files, %d before the first unplug: %s" % (
                cycle, files, baseline, open_files(server))
            terminals = [t for t in open_files(server) if t.startswith("/dev/pts/")]
            assert len(terminals) == 1, "cycle %d: terminals open: %s" % (cycle, terminals)
        print("%d unplug/replug cycles: values back after at most %.2f s each; open files %d before and after"
              % (CYCLES, longest, len(open_files(server))))
    finally:
        server.cleanup()
        rx.close()
        encoder.unplug()
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    harness.run_checks(
        values_resume_after_every_replug,
        need_display=False,
    )
