"""The Debian package (scripts/package-deb.sh) as an operator gets it.

- It holds every file it should; lintian finds no error in it; systemd accepts its service.
- Unpacked into a temporary root, its /usr/bin/tarvo-server --headless, started with a temporary HOME,
  keeps its settings in ~/.config/tarvo-server, its lens maps in ~/.local/share/tarvo-server/lensmaps
  and its log in ~/.local/state/tarvo-server/logs, says so in the log, and streams encoder_data.
- --data-dir wins over $STATE_DIRECTORY, which wins over the user's folders; a writable "data" folder
  beside the executable is still used as before.
- --headless --status prints a status line every 2 s.

Skipped with a message when the package has not been built (the test command builds it)."""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import harness

FILES = [
    "./usr/bin/tarvo-server",
    "./usr/share/applications/tarvo-server.desktop",
    "./usr/share/icons/hicolor/48x48/apps/tarvo-server.png",
    "./usr/share/icons/hicolor/scalable/apps/tarvo-server.svg",
    "./usr/share/man/man1/tarvo-server.1.gz",
    "./usr/share/doc/tarvo-server/copyright",
    "./lib/systemd/system/tarvo-server.service",
    "./lib/udev/rules.d/60-tarvo-server.rules",
]


def package(build_dir):
    found = sorted(glob.glob(os.path.join(build_dir, "tarvo-server_*.deb")))
    if not found:
        print("SKIPPED: no package in %s; build it with scripts/package-deb.sh" % build_dir)
        sys.exit(harness.SKIP)
    return found[-1]


class Unpacked:
    """The package unpacked into a temporary root, with a HOME of its own."""

    def __init__(self, deb):
        self.root = tempfile.mkdtemp(prefix="tarvo-deb-")
        subprocess.run(["dpkg", "-x", deb, self.root], check=True)
        self.exe = os.path.join(self.root, "usr", "bin", "tarvo-server")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)

    def run_headless(self, args=(), env=None, exe=None, seconds=3.0):
        """Starts the server headless, gathers encoder_data for `seconds`, ends it with SIGTERM.
        Returns (exit status, datagrams received, stderr text); the standard output is kept in self.stdout."""
        environment = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "STATE_DIRECTORY"}
        environment["HOME"] = self.home
        environment.update(env or {})
        receiver = harness.multicast_receiver("236.12.12.12", 60608)
        with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as out:
            proc = subprocess.Popen([exe or self.exe, "--headless"] + list(args), cwd=self.root, env=environment,
                                    stdout=out, stderr=err)
            try:
                got = harness.collect(receiver, seconds)
            finally:
                proc.send_signal(signal.SIGTERM)
                status = proc.wait(timeout=15)
                receiver.close()
            out.seek(0)
            self.stdout = out.read().decode(errors="replace")
            err.seek(0)
            return status, got, err.read().decode(errors="replace")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def package_holds_its_files_and_lintian_finds_no_error(build_dir):
    deb = package(build_dir)
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
    paths = [line.split()[-1] for line in listing.splitlines()]
    for path in FILES:
        assert path in paths, "%s missing from the package:\n%s" % (path, listing)
    info = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True, text=True).stdout
    for dependency in ("fonts-roboto-unhinted", "adduser", "libhidapi-hidraw0", "libglfw3", "libltc11", "libasound2"):
        assert dependency in info, info
    lintian = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True, text=True)
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
    assert not errors, lintian.stdout


def service_is_accepted_by_systemd(build_dir):
    deb = package(build_dir)
    if shutil.which("systemd-analyze") is None:
        print("(systemd-analyze not installed: the unit is checked by its text only)")
    unpacked = Unpacked(deb)
    try:
        unit = os.path.join(unpacked.root, "lib", "systemd", "system", "tarvo-server.service")
        with open(unit) as f:
            text = f.read()
        for line in ("ExecStart=/usr/bin/tarvo-server --headless", "User=tarvo-server", "StateDirectory=tarvo-server",
                     "Restart=on-failure", "SupplementaryGroups=dialout audio plugdev", "LimitRTPRIO=10",
                     "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
                     "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK", "CapabilityBoundingSet=",
                     "SystemCallFilter=@system-service", "ProtectKernelTunables=yes", "MemoryDenyWriteExecute=yes"):
            assert line in text.splitlines(), "%r not in the unit:\n%s" % (line, text)
        # No capability: the worker's real-time priority needs only the limit, and the companion program
        # would inherit whatever the service were given.
        assert not any(l.startswith(("AmbientCapabilities=", "CapabilityBoundingSet=+")) for l in text.splitlines()), text
        if shutil.which("systemd-analyze") is None:
            return
        # The unit as installed, its command pointed at the unpacked executable (nothing is installed here).
        checked = os.path.join(unpacked.root, "check", "tarvo-server.service")
        os.makedirs(os.path.dirname(checked))
        with open(checked, "w") as f:
            f.write(text.replace("ExecStart=/usr/bin/tarvo-server", "ExecStart=" + unpacked.exe))
        verify = subprocess.run(["systemd-analyze", "verify", "--man=no", checked], capture_output=True, text=True)
        assert verify.returncode == 0, verify.stdout + verify.stderr
        # The sandbox as systemd rates it: 0 (locked down) to 10 (exposed); "OK" is 4.0 or lower.
        security = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", checked],
                                  capture_output=True, text=True)
        overall = [l for l in security.stdout.splitlines() if "Overall exposure level" in l]
        assert overall, security.stdout + security.stderr
        print(overall[0].strip())
        exposure = float(overall[0].split(":")[1].split()[0])
        assert exposure <= 4.0, security.stdout
    finally:
        unpacked.cleanup()


def installed_program_uses_the_users_folders_and_streams(build_dir):
    unpacked = Unpacked(package(build_dir))
    try:
        status, got, stderr = unpacked.run_headless()
        assert status == 0, stderr
        assert got, "no encoder_data from the installed program\n" + stderr
        home = unpacked.home
        settings = os.path.join(home, ".config", "tarvo-server", "settings.xml")
        log = os.path.join(home, ".local", "state", "tarvo-server", "logs", "tarvo-server.log")
        assert os.path.isfile(settings), os.listdir(home)
        assert os.path.isdir(os.path.join(home, ".local", "share", "tarvo-server", "lensmaps"))
        assert harness.wait_for(lambda: os.path.isfile(log), 5), "no log at " + log
        with open(log) as f:
            text = f.read()
        assert "Settings: " + settings in text, text
        assert "Data folders from the user's folders (XDG)" in text, text
        assert not os.path.exists(os.path.join(unpacked.root, "usr", "bin", "data"))
    finally:
        unpacked.cleanup()


def status_line_every_two_seconds(build_dir):
    unpacked = Unpacked(package(build_dir))
    try:
        status, got, stderr = unpacked.run_headless(args=("--status",), seconds=5.0)
        assert status == 0, stderr
        lines = [line for line in unpacked.stdout.splitlines() if " ticks/s | " in line]
        assert 1 <= len(lines) <= 3, unpacked.stdout
        pattern = (r"^\d+ ticks/s \| TARVO 2 \d+/s \| OSC 0/s \| OpenTrackIO \d+/s \| FreeD 0/s \| "
                   r"encoders: none \| TC \d\d:\d\d:\d\d:\d\d \| slowest frame \d+ ms$")
        assert re.match(pattern, lines[-1]), lines[-1]
    finally:
        unpacked.cleanup()


def data_dir_then_state_directory_then_beside_the_executable(build_dir):
    unpacked = Unpacked(package(build_dir))
    try:
        chosen = os.path.join(unpacked.root, "chosen")
        state = os.path.join(unpacked.root, "state")
        os.makedirs(state)
        status, _, stderr = unpacked.run_headless(args=("--data-dir", chosen), env={"STATE_DIRECTORY": state},
                                                  seconds=1.0)
        assert status == 0, stderr
        assert os.path.isfile(os.path.join(chosen, "settings.xml")), stderr
        assert os.path.isfile(os.path.join(chosen, "logs", "tarvo-server.log"))
        assert not os.path.exists(os.path.join(state, "settings.xml"))

        status, _, stderr = unpacked.run_headless(env={"STATE_DIRECTORY": state + ":" + chosen}, seconds=1.0)
        assert status == 0, stderr
        assert os.path.isfile(os.path.join(state, "settings.xml")), stderr
        assert not os.path.exists(os.path.join(unpacked.home, ".config")), "the user's folders were used"

        # A copy of the executable with a writable data folder beside it keeps its files there.
        beside = os.path.join(unpacked.root, "portable")
        os.makedirs(os.path.join(beside, "data"))
        shutil.copy2(unpacked.exe, beside)
        status, _, stderr = unpacked.run_headless(exe=os.path.join(beside, "tarvo-server"), seconds=1.0)
        assert status == 0, stderr
        assert os.path.isfile(os.path.join(beside, "data", "settings.xml")), stderr
        assert os.path.isfile(os.path.join(beside, "data", "logs", "tarvo-server.log"))
        assert not os.path.exists(os.path.join(unpacked.home, ".config"))
    finally:
        unpacked.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        package_holds_its_files_and_lintian_finds_no_error,
        service_is_accepted_by_systemd,
        installed_program_uses_the_users_folders_and_streams,
        status_line_every_two_seconds,
        data_dir_then_state_directory_then_beside_the_executable,
        need_display=False,
    )
