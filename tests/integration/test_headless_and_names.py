"""The real server without a window (--headless): it streams encoder_data, saves its settings and ends with
status 0 on SIGTERM. And host names among the destinations never slow the outputs down: with a name
server that reads queries and never answers, a TARVO 2 destination "studio-node.test:9000" and an OSC
destination "render.test:9000" next to a dotted one, encoder_data keeps its rate on the group and on the
dotted destination, and each unresolved name is logged once, not once per datagram."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import harness

DOTTED_PORT = 9200


def settings_xml(rate):
    return harness.settings_xml(rate=rate, tarvo2=["studio-node.test:9000", "127.0.0.1:%d" % DOTTED_PORT],
                                osc=["render.test:9000"], encoders=[])


def headless_streams_saves_and_ends_on_sigterm(build_dir):
    rx = harness.multicast_receiver("236.12.12.12", 60608)
    server = harness.Server(build_dir).start_headless()
    try:
        got = []
        end = time.monotonic() + 10
        while len(got) < 100 and time.monotonic() < end:
            got += harness.collect(rx, 0.5)
        assert len(got) >= 100, "only %d encoder_data datagrams\n%s" % (len(got), server.logs())
        assert b'"cameraName":"Camera 1"' in got[-1][1], got[-1][1]
        assert "<name>Camera 1</name>" in server.settings_text()
        settings = os.path.join(server.data, "settings.xml")
        os.remove(settings)  # the save at exit writes it again
        server.proc.send_signal(15)
        assert server.wait_exit(10) == 0, server.logs()
        assert os.path.exists(settings), "settings.xml not written at exit\n" + server.logs()
        assert "<outputrate>500</outputrate>" in server.settings_text()
    finally:
        server.cleanup()
        rx.close()


class SilentNameServer:
    """A UDP socket on 127.0.0.1:53 that reads queries and never answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.sock.settimeout(0.2)
        self.queries = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                self.sock.recvfrom(4096)
                self.queries += 1
            except socket.timeout:
                pass

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def names_never_slow_the_outputs(build_dir):
    folder = tempfile.mkdtemp(prefix="tarvo-resolv-")
    resolv = os.path.join(folder, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:2 attempts:2\n")
    # The server runs in a mount namespace of its own where /etc/resolv.conf is ours.
    wrapper = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv]
    probe = subprocess.run(wrapper + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIPPED names_never_slow_the_outputs: no mount namespace here (%s)" % probe.stderr.strip())
        return
    dns = SilentNameServer()
    group = harness.multicast_receiver("236.12.12.12", 60608, timeout=0.05)
    dotted = harness.unicast_receiver(DOTTED_PORT, timeout=0.05)
    server = harness.Server(build_dir, settings_xml=settings_xml(500)).start_headless(wrapper=wrapper)
    try:
        harness.collect(group, 1.5)  # start-up

        def drain(sock):
            sock.setblocking(False)
            try:
                while True:
                    sock.recvfrom(65536)
            except BlockingIOError:
                pass
            sock.settimeout(0.05)

        # What queued up before counting starts is not counted.
        drain(group)
        drain(dotted)
        counts = {"group": 0, "dotted": 0}

        def count(name, sock):
            end = time.monotonic() + 5.0
            while time.monotonic() < end:
                try:
                    sock.recvfrom(65536)
                    counts[name] += 1
                except socket.timeout:
                    pass

        threads = [threading.Thread(target=count, args=("group", group)),
                   threading.Thread(target=count, args=("dotted", dotted))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # A lookup that held the worker would cost seconds of the five (timeout:2 attempts:2); a loaded
        # machine costs a percent or two, which is no fault of the names.
        for name, n in counts.items():
            rate = n / 5.0
            assert 450 <= rate <= 505, "%s: %.1f datagrams/s at 500/s\n%s" % (name, rate, server.logs())
        assert dns.queries > 0, "the name server was never asked"
        # Each name is logged once when its lookup gives up (timeout:2 attempts:2: within ~10 s).
        end = time.monotonic() + 20
        while time.monotonic() < end:
            log = server.log_text()
            if "studio-node.test" in log and "render.test" in log:
                break
            time.sleep(0.5)
        time.sleep(1.0)
        log = server.log_text()
        for name in ("studio-node.test", "render.test"):
            lines = [line for line in log.splitlines() if name in line]
            assert len(lines) == 1, "%s logged %d times:\n%s" % (name, len(lines), "\n".join(lines))
    finally:
        server.cleanup()
        dns.close()
        group.close()
        dotted.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    harness.run_checks(
        headless_streams_saves_and_ends_on_sigterm,
        names_never_slow_the_outputs,
        need_display=False,
    )
