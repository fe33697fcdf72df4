"""The Windows packages (scripts/windows/package.sh) as an operator gets them, under Wine.

- The zip holds its one folder with exactly the executable, the README (CR LF), the font and an empty
  lensmaps folder.
- Unpacked, its tarvo-server.exe --headless streams encoder_data on 236.12.12.12:60608, keeps its
  settings.xml (CR LF) and log in the data folder beside it, and ends with status 0 on Ctrl+C.
- The installer, run silently into C:\\TARVO Test, puts the files, the Start-menu shortcut and the
  Add/Remove Programs entry in place; the installed server does as the unpacked one with the installed
  data folder; the silent uninstaller then removes the program, the shortcut and the entry and leaves
  the operator's settings.xml.

Runs inside the private network namespace of scripts/test-windows.sh, in the Wine prefix it made
(WINEPREFIX) with the wineserver it started there. Skipped with a message without wine, outside such a
namespace, or when the packages have not been made."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))

import harness  # noqa: E402
from test_samples_on_the_wire import ENCODER_DATA  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ZIP_NAME = "tarvo-server-windows-x64.zip"
SETUP_NAME = "tarvo-server-setup-x64.exe"
FOLDER = "tarvo-server-windows-x64/"
ZIP_ENTRIES = [FOLDER, FOLDER + "tarvo-server.exe", FOLDER + "README.txt", FOLDER + "data/",
               FOLDER + "data/Roboto-Regular.ttf", FOLDER + "data/lensmaps/"]
INSTALL_DIR = "C:\\TARVO Test"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TARVO Server"
SHORTCUT = "ProgramData/Microsoft/Windows/Start Menu/Programs/TARVO Server.lnk"


def wine():
    return shutil.which("wine")


def wine_env():
    """The caller's Wine settings, and no menu entries: a shortcut made in the prefix would otherwise
    become a .desktop file in the home folder of whoever runs the test."""
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    overrides = [part for part in env.get("WINEDLLOVERRIDES", "").split(";") if part]
    env["WINEDLLOVERRIDES"] = ";".join(overrides + ["winemenubuilder.exe=d"])
    return env


def drive_c(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(tarvo_server VERSION ([0-9.]+)", f.read()).group(1)


def wineservers_elsewhere():
    """Process ids of wineservers of our prefix that run in another network namespace. Wine programs
    talk to the network from the namespace of their prefix's wineserver, whose working folder is
    .../server-<device>-<inode> of the prefix."""
    st = os.stat(os.environ["WINEPREFIX"])
    name = "server-%x-%x" % (st.st_dev, st.st_ino)
    ours = os.readlink("/proc/self/ns/net")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink("/proc/%s/cwd" % pid)) == name and \
                    os.readlink("/proc/%s/ns/net" % pid) != ours:
                found.append(int(pid))
        except OSError:
            pass
    return found


def require_wine_in_this_namespace(build_dir):
    if wine() is None:
        print("SKIPPED: no wine; apt-get install wine64")
        sys.exit(harness.SKIP)
    harness.require_safe_environment(need_display=False)
    if not os.environ.get("WINEPREFIX") or not os.path.isdir(os.environ["WINEPREFIX"]):
        print("SKIPPED: WINEPREFIX is not set to a Wine prefix of this test's own (scripts/test-windows.sh)")
        sys.exit(harness.SKIP)
    elsewhere = wineservers_elsewhere()
    if elsewhere:
        print("SKIPPED: the wineserver of %s (pid %s) runs outside this network namespace; start it in the "
              "namespace (wineserver -p)" % (os.environ["WINEPREFIX"], elsewhere[0]))
        sys.exit(harness.SKIP)
    for name in (ZIP_NAME, SETUP_NAME):
        if not os.path.isfile(os.path.join(build_dir, name)):
            print("SKIPPED: no %s in %s; make it with scripts/windows/package.sh" % (name, build_dir))
            sys.exit(harness.SKIP)


def assert_crlf(path):
    with open(path, "rb") as f:
        text = f.read()
    assert b"\r\n" in text and text.count(b"\n") == text.count(b"\r\n"), \
        "%s has line ends other than CR LF: %r" % (path, text[:200])


def first_datagram(sock, proc, seconds):
    """Waits for the first datagram (Wine's start-up takes a while); None when none came."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        try:
            return sock.recvfrom(65536)[0]
        except socket.timeout:
            pass
    return None


def run_headless(folder):
    """Starts folder's tarvo-server.exe --headless under Wine, with the folder as working folder;
    gathers encoder_data for 3 s after the first datagram and 2 s to settle, then ends it with SIGINT,
    which Wine passes on as Ctrl+C. Returns (exit status, datagrams, console output)."""
    receiver = harness.multicast_receiver("236.12.12.12", 60608)
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([wine(), os.path.join(folder, "tarvo-server.exe"), "--headless"], cwd=folder,
                                env=wine_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        got = []
        try:
            if first_datagram(receiver, proc, 60) is not None:
                harness.collect(receiver, 2.0)
                got = harness.collect(receiver, 3.0)
        finally:
            receiver.close()
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
            try:
                status = proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                status = "none: still running 30 s after SIGINT, killed"
        out.seek(0)
        return status, [data for _, data in got], out.read().decode(errors="replace")[-3000:]


def assert_streams_and_keeps_data_beside(folder):
    status, got, output = run_headless(folder)
    data = os.path.join(folder, "data")
    log = os.path.join(data, "logs", "tarvo-server.log")
    log_text = open(log, errors="replace").read() if os.path.exists(log) else "(no log at %s)" % log
    context = "\n--- console ---\n%s\n--- log ---\n%s" % (output, log_text[-3000:])
    # 500 a second when the machine keeps up; Wine on a loaded machine may manage fewer.
    assert len(got) >= 100, "%d encoder_data datagrams in 3 s%s" % (len(got), context)
    print("  %d encoder_data datagrams in 3 s from %s" % (len(got), folder), flush=True)
    for datagram in got:
        m = ENCODER_DATA.match(datagram)
        assert m and m.group("name") == b"Camera 1", datagram
    assert status == 0, "exit status %s after Ctrl+C%s" % (status, context)
    assert "Data folders from the data folder beside the executable" in log_text, context
    settings = os.path.join(data, "settings.xml")
    assert os.path.isfile(settings), "no %s%s" % (settings, context)
    assert_crlf(settings)


def zip_holds_its_folder(build_dir):
    with zipfile.ZipFile(os.path.join(build_dir, ZIP_NAME)) as z:
        assert z.namelist() == ZIP_ENTRIES, z.namelist()
        assert z.testzip() is None
        readme = z.read(FOLDER + "README.txt")
    assert readme.count(b"\n") == readme.count(b"\r\n") and b"tarvo-server.exe --headless --status" in readme, readme


def unpacked_zip_streams_and_keeps_its_data_beside_it(build_dir):
    root = tempfile.mkdtemp(prefix="tarvo-zip-")
    try:
        with zipfile.ZipFile(os.path.join(build_dir, ZIP_NAME)) as z:
            z.extractall(root)
        folder = os.path.join(root, FOLDER.rstrip("/"))
        assert os.listdir(os.path.join(folder, "data", "lensmaps")) == []
        assert_streams_and_keeps_data_beside(folder)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def registry_values(key):
    """(exit status, {name: value}) of `reg query key`."""
    r = subprocess.run([wine(), "reg", "query", key], env=wine_env(), capture_output=True, text=True,
                       errors="replace", timeout=60)
    values = {}
    for line in r.stdout.splitlines():
        fields = re.split(r" {4}", line.strip())
        if len(fields) == 3 and fields[1].startswith("REG_"):
            values[fields[0]] = fields[2]
    return r.returncode, values


def installer_installs_and_uninstaller_leaves_the_settings(build_dir):
    folder = drive_c("TARVO Test")
    shortcut = drive_c(SHORTCUT)
    shutil.rmtree(folder, ignore_errors=True)  # a run that broke off
    try:
        # NSIS takes the rest of its command line after /D= as the folder, without quotes; Wine quotes
        # an argument that holds a space, so the folder is passed as words, which Wine joins with spaces.
        r = subprocess.run([wine(), os.path.join(build_dir, SETUP_NAME), "/S"] + ("/D=" + INSTALL_DIR).split(" "),
                           env=wine_env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           errors="replace", timeout=300)
        assert r.returncode == 0, "installer exit status %d\n%s%s" % (r.returncode, r.stdout, r.stderr)
        for name in ("tarvo-server.exe", "README.txt", "uninstall.exe", "data/Roboto-Regular.ttf"):
            assert os.path.isfile(os.path.join(folder, name)), "%s not installed: %s" % (name, os.listdir(folder))
        assert os.listdir(os.path.join(folder, "data", "lensmaps")) == []
        assert_crlf(os.path.join(folder, "README.txt"))
        with open(shortcut, "rb") as f:
            link = f.read()
        target = INSTALL_DIR + "\\tarvo-server.exe"
        assert target.encode("utf-16-le") in link or target.encode() in link, "shortcut without %s" % target

        status, values = registry_values(UNINSTALL_KEY)
        assert status == 0, "no %s" % UNINSTALL_KEY
        expected = {"DisplayName": "TARVO Server", "DisplayVersion": project_version(), "Publisher": "TARVO",
                    "InstallLocation": INSTALL_DIR, "UninstallString": '"%s\\uninstall.exe"' % INSTALL_DIR,
                    "QuietUninstallString": '"%s\\uninstall.exe" /S' % INSTALL_DIR,
                    "DisplayIcon": INSTALL_DIR + "\\tarvo-server.exe,0"}
        assert {k: values.get(k) for k in expected} == expected, values

        assert_streams_and_keeps_data_beside(folder)

        # The uninstaller runs a copy of itself from the temporary folder and returns at once: it is
        # done when it has removed itself, its last step.
        r = subprocess.run([wine(), INSTALL_DIR + "\\uninstall.exe", "/S"], env=wine_env(),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace", timeout=120)
        assert r.returncode == 0, "uninstaller exit status %d\n%s%s" % (r.returncode, r.stdout, r.stderr)
        assert harness.wait_for(lambda: not os.path.exists(os.path.join(folder, "uninstall.exe")), 60), \
            "uninstall.exe still there after 60 s"
        left = sorted(os.path.relpath(os.path.join(d, n), folder).replace(os.sep, "/")
                      for d, dirs, files in os.walk(folder) for n in dirs + files)
        for name in ("tarvo-server.exe", "README.txt", "data/Roboto-Regular.ttf"):
            assert name not in left, "%s left behind: %s" % (name, left)
        assert "data/settings.xml" in left, "the operator's settings.xml went: %s" % left
        assert not os.path.exists(shortcut), "Start-menu shortcut left behind"
        status, values = registry_values(UNINSTALL_KEY)
        assert status != 0, "%s left behind: %s" % (UNINSTALL_KEY, values)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    require_wine_in_this_namespace(harness.parse_args().build_dir)
    harness.run_checks(
        zip_holds_its_folder,
        unpacked_zip_streams_and_keeps_its_data_beside_it,
        installer_installs_and_uninstaller_leaves_the_settings,
        need_display=False,
    )
