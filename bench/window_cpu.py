"""What the window costs: CPU of the whole server process (engine included) while nobody touches the
window, while the operator works in it, while it is iconified, and of the same program started with
--headless, all in one run, as medians of several measuring windows.

Runs the real executable the way the integration tests do (a copy in a temporary folder with its own
data folder), on the virtual display, under a small window manager (twm) so the window can be
iconified. The engine sends multicast from its start, so this refuses to run outside a private network
namespace:

    scripts/netns.sh xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 bench/window_cpu.py --build-dir build

Process CPU is read from /proc (user + system time) over each window; "cores" is CPU seconds per
wall-clock second. Frames a second are counted on the display (X DAMAGE) while the CPU is measured.
On a busy machine frames are CPU-bound under the software renderer and fewer than the window asks
for; the machine's load is printed with the figures."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
# No interactive placement, and the server's built-in "fixed" font everywhere: a bare virtual display
# has no other core fonts, and twm ends when it cannot open its default ones.
TWMRC = """RandomPlacement
UsePPosition "on"
NoTitle
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def measure(pid, seconds, frames=None):
    """CPU cores used over `seconds`, and frames drawn a second when a FrameCounter is given."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    start_frames = frames.count if frames else 0
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    cores = (cpu_seconds(pid) - start_cpu) / elapsed
    if frames is None:
        return cores
    return cores, (frames.count - start_frames) / elapsed


class FrameCounter:
    """Counts the frames the window shows: every swap damages the window from its top row down (X DAMAGE
    extension, every damaged rectangle reported, so a slow reader merges nothing)."""

    def __init__(self, window):
        self.window = window
        self.count = 0
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        from Xlib import display
        from Xlib.ext import damage
        d = display.Display()
        d.damage_query_version()  # the protocol asks for it before any other request
        w = d.create_resource_object("window", int(self.window))
        w.damage_create(damage.DamageReportRawRectangles)
        notify = d.extension_event.DamageNotify
        d.flush()
        while not self.stop_flag.is_set():
            while d.pending_events():
                event = d.next_event()
                if event.type == notify and event.area.y == 0:
                    self.count += 1
            time.sleep(0.005)
        d.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join()


class MouseMover:
    """Moves the pointer over the window every 50 ms, as an operator's hand does while working."""

    def __init__(self, window):
        self.window = window
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        i = 0
        while not self.stop_flag.is_set():
            x, y = 300 + (i % 40) * 10, 300 + (i % 7) * 10
            subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y)], check=False)
            i += 1
            self.stop_flag.wait(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join()


def start_window_manager():
    if shutil.which("twm") is None:
        print("twm is not installed (scripts/setup.sh installs it)")
        sys.exit(2)
    folder = tempfile.mkdtemp(prefix="tarvo-twm-")
    rc = os.path.join(folder, "twmrc")
    with open(rc, "w") as f:
        f.write(TWMRC)
    env = dict(os.environ, LC_ALL="C")  # one charset: no font-set warnings for the others
    proc = subprocess.Popen(["twm", "-f", rc], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    time.sleep(1.0)
    if proc.poll() is not None:
        print("twm ended at start (status %s)" % proc.returncode)
        sys.exit(2)
    return proc, folder


def headless_rounds(build_dir, rounds, seconds):
    server = harness.Server(build_dir)
    try:
        server.stdout = open(os.path.join(server.root, "stdout.txt"), "w")
        server.stderr = open(os.path.join(server.root, "stderr.txt"), "w")
        server.proc = subprocess.Popen([server.exe, "--headless"], cwd=server.root,
                                       stdout=server.stdout, stderr=server.stderr)
        time.sleep(2.0)
        return [measure(server.proc.pid, seconds) for _ in range(rounds)]
    finally:
        server.cleanup()


def window_rounds(build_dir, rounds, seconds):
    results = {"idle": [], "in use": [], "iconified": []}
    server = harness.Server(build_dir)
    font = os.path.join(build_dir, "data", "Roboto-Regular.ttf")
    if os.path.exists(font):
        shutil.copy2(font, os.path.join(server.data, "Roboto-Regular.ttf"))
    try:
        server.start()
        pid = server.proc.pid
        time.sleep(2.0)
        with FrameCounter(server.window) as frames:
            for _ in range(rounds):
                time.sleep(harness_idle_after_input())
                results["idle"].append(measure(pid, seconds, frames))
                with MouseMover(server.window):
                    time.sleep(0.3)
                    results["in use"].append(measure(pid, seconds, frames))
                subprocess.run(["xdotool", "windowminimize", "--sync", server.window], check=False)
                time.sleep(1.0)
                results["iconified"].append(measure(pid, seconds, frames))
                subprocess.run(["xdotool", "windowmap", "--sync", server.window], check=False)
                time.sleep(0.5)
        return results
    finally:
        server.cleanup()


def harness_idle_after_input():
    return 2.5  # input keeps the full rate for 2 s (ui/frame_pacing.h)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0)
    args = parser.parse_args()
    if not harness.only_loopback_network() or not os.environ.get("DISPLAY"):
        print("run it inside a private network namespace under a virtual display:\n"
              "  scripts/netns.sh xvfb-run -a -s \"-screen 0 1600x1000x24\" /usr/bin/python3 bench/window_cpu.py "
              "--build-dir build")
        sys.exit(2)

    load_before = os.getloadavg()[0]
    wm, wm_folder = start_window_manager()
    try:
        headless = headless_rounds(args.build_dir, args.rounds, args.seconds)
        window = window_rounds(args.build_dir, args.rounds, args.seconds)
    finally:
        wm.terminate()
        wm.wait()
        shutil.rmtree(wm_folder, ignore_errors=True)

    base = statistics.median(headless)
    # Frames are CPU-bound under a software renderer: on a busy machine the window gets fewer of them.
    print("machine load (1 min): %.1f before, %.1f after, %d cores" % (load_before, os.getloadavg()[0], os.cpu_count()))
    print("process CPU, cores (median of %d windows of %.0f s; all values: min..max)" % (args.rounds, args.seconds))
    print("  %-22s %6.3f   (%s)" % ("--headless", base, " ".join("%.3f" % v for v in headless)))
    for name in ("idle", "in use", "iconified"):
        cores = [c for c, _ in window[name]]
        rates = [f for _, f in window[name]]
        m = statistics.median(cores)
        fps = statistics.median(rates)
        per_frame = "%.1f ms CPU a frame over headless" % ((m - base) / fps * 1000) if fps > 0.5 else "no frames"
        print("  %-22s %6.3f   (%s)   %+.3f over headless, %5.1f frames/s, %s" % (
            "window " + name, m, " ".join("%.3f" % v for v in cores), m - base, fps, per_frame))


if __name__ == "__main__":
    main()
