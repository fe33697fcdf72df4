"""Flood of the two network inputs: 50,000 malformed datagrams a second on 60607 (to the device group)
and on 3002 (to the companion link, with the stand-in companion running) for 10 seconds, from loopback
(tools/datagram_flood). The headless server keeps "encoder_data" at the set 500 a second within 1% and
its memory flat. Prints the figures."""

import os
import re
import shutil
import signal
import subprocess
import time

import harness

RATE = 500
FLOOD_RATE = 50000
FLOOD_SECONDS = 10
SENDERS_PER_PORT = 1  # more senders only add contention on a small machine
SETTINGS = harness.settings_xml(rate=RATE, general_only=True)


class HeadlessServer(harness.Server):
    def logs_full(self):
        with open(os.path.join(self.root, "stderr.txt"), errors="replace") as f:
            return f.read()

    def start(self, wait_window=False):
        self.stdout = open(os.path.join(self.root, "stdout.txt"), "w")
        self.stderr = open(os.path.join(self.root, "stderr.txt"), "w")
        self.proc = subprocess.Popen([self.exe, "--headless"], cwd=self.root, stdout=self.stdout, stderr=self.stderr)
        return self


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def count_between(datagrams, start, end):
    return sum(1 for t, _ in datagrams if start <= t < end)


def warnings_logged(logs, text):
    """How many times the warning was logged, counting the repeats the log held back."""
    shown = logs.count(text)
    held = sum(int(n) for n in re.findall(re.escape(text) + r" \(repeated (\d+) more times\)", logs))
    return shown + held


def flood_keeps_the_rate_and_memory_flat(build_dir):
    rx = harness.multicast_receiver("236.12.12.12", 60608)
    server = HeadlessServer(build_dir, settings_xml=SETTINGS)
    folder = os.path.join(server.root, "veltriniserver-linux-x64")
    os.makedirs(folder)
    companion = os.path.join(folder, "veltriniserver")
    shutil.copy2(os.path.join(build_dir, "veltrin-companion-standin"), companion)
    with open(companion + ".options", "w") as f:
        f.write("--id\nE7\n--interval-ms\n100\n--seconds\n120\n")
    floods = []
    try:
        server.start()
        harness.collect(rx, 2.0)  # start-up settles
        before = harness.collect(rx, 3.0)
        base_rate = len(before) / 3.0
        rss_before = rss_kib(server.proc.pid)

        flood = os.path.join(build_dir, "datagram-flood")
        common = ["--rate", str(FLOOD_RATE // SENDERS_PER_PORT), "--seconds", str(FLOOD_SECONDS)]
        for _ in range(SENDERS_PER_PORT):
            for port, to in (("60607", "236.12.12.12"), ("3002", "127.0.0.1")):
                floods.append(subprocess.Popen([flood, "--port", port, "--to", to, *common], stdout=subprocess.PIPE, text=True))
        start = time.monotonic()
        during, rss = [], []
        while time.monotonic() < start + FLOOD_SECONDS:
            during += harness.collect(rx, 1.0)
            rss.append(rss_kib(server.proc.pid))
        sent = [p.communicate(timeout=30)[0].strip() for p in floods]
        after = harness.collect(rx, 2.0)
        rss_after = rss_kib(server.proc.pid)

        # The whole seconds inside the flood, leaving half a second at each end for start and stop.
        window = FLOOD_SECONDS - 1.0
        flood_rate = count_between(during, start + 0.5, start + 0.5 + window) / window
        after_rate = len(after) / 2.0
        print("set rate %d/s; before the flood %.1f/s; during %.1f/s (%+.2f%%); after %.1f/s"
              % (RATE, base_rate, flood_rate, 100.0 * (flood_rate - RATE) / RATE, after_rate))
        print("flood: " + "; ".join(sent))
        for port in ("60607", "3002"):
            reached = sum(float(line.split("(")[1].split()[0]) for line in sent if ":" + port + " " in line)
            print("flood reached %.0f datagrams a second on %s (asked %d)" % (reached, port, FLOOD_RATE))
        print("resident memory: before %d KiB, during min %d max %d KiB, after %d KiB"
              % (rss_before, min(rss), max(rss), rss_after))

        server.proc.send_signal(signal.SIGTERM)
        assert server.wait_exit(timeout=10) == 0, server.logs()
        logs = server.logs_full()
        device = warnings_logged(logs, "[Tarvo2Listener] Ignoring malformed/truncated packet (40 bytes)")
        companion = warnings_logged(logs, "[Veltrin1Listener] Ignoring malformed packet (40 bytes)")
        print("malformed datagrams read and refused: %d on 60607, %d on 3002 (the rest dropped by the kernel)"
              % (device, companion))
        assert abs(flood_rate - RATE) <= 0.01 * RATE, "rate %.1f/s under the flood" % flood_rate
        assert max(rss) - rss_before < 2048 and rss_after - rss_before < 2048, "memory grew"
        assert device > 0 and companion > 0, logs[-2000:]
    finally:
        for p in floods:
            if p.poll() is None:
                p.kill()
                p.wait()
        server.cleanup()
        rx.close()


if __name__ == "__main__":
    harness.run_checks(
        flood_keeps_the_rate_and_memory_flat,
        need_display=False,
    )
