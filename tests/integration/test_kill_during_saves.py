"""The headless server is killed with SIGKILL at random moments while it saves its settings over and
over (--test-save-churn changes two values before every save). After every kill settings.xml is
complete, and the next start reads it: no file is ever set aside as unreadable."""

import glob
import os
import random
import time
import xml.etree.ElementTree as ET

import harness

CYCLES = 200
SECTIONS = ["settings", "tarvo2", "osc", "opentrackio", "serialencoders", "cameras", "encoders"]

FIRST = """<settings><outputrate>500</outputrate></settings>
<cameras><camera><name>Churn</name></camera></cameras>
"""


def check_complete(text):
    """The whole file as the server writes it: every section, in order, each closed."""
    assert text.endswith("</encoders>\n"), "file ends with %r" % text[-80:]
    root = ET.fromstring("<file>" + text + "</file>")
    assert [child.tag for child in root] == SECTIONS, [child.tag for child in root]
    rate = int(root.find("settings/outputrate").text)
    assert 1 <= rate <= 1000, rate
    names = [c.find("name").text for c in root.find("cameras")]
    assert len(names) == 1 and names[0].startswith("Churn"), names
    return rate


def killed_at_random_moments(build_dir):
    server = harness.Server(build_dir, settings_xml=FIRST)
    rng = random.Random(15)
    settings = os.path.join(server.data, "settings.xml")
    during_save = 0
    rates = set()
    try:
        for cycle in range(CYCLES):
            server.start(wait_window=False, args=("--headless", "--test-save-churn"))
            time.sleep(rng.uniform(0.03, 0.3))
            server.proc.kill()
            server.proc.wait()
            # The half-written next version, left behind when the kill came during a save.
            if os.path.exists(settings + ".tmp"):
                during_save += 1
            with open(settings, encoding="utf-8", newline="") as f:
                text = f.read()
            try:
                rates.add(check_complete(text))
            except Exception as e:  # noqa: BLE001 - report the file that broke
                raise AssertionError("cycle %d: %s\n%s\n%s" % (cycle, e, text[:2000], server.logs()))
            unreadable = glob.glob(settings + ".unreadable-*")
            assert not unreadable, "cycle %d: the server could not read its own file: %s\n%s" % (
                cycle, unreadable, server.logs())
        # A last, orderly run reads the file and ends as it should.
        server.start_headless()
        time.sleep(0.5)
        server.stop()
        assert server.proc.returncode == 0, server.logs()
        check_complete(server.settings_text())
        assert not glob.glob(settings + ".unreadable-*")
        print("%d kills, %d of them during a save (a half-written temporary file was left), %d different "
              "saved versions seen; settings.xml was complete after every one" % (CYCLES, during_save, len(rates)))
        assert during_save > 0, "no kill landed during a save; the test proved nothing"
    finally:
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        killed_at_random_moments,
        need_display=False,
    )
