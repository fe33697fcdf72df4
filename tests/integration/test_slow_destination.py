"""One slow destination costs only its own datagrams. The real server (headless) streams four cameras
at 1000 samples a second as TARVO 2 to two unicast destinations: one behind a 1 Mbit/s link (a token
bucket with a network card's queue; the destination a neighbour nobody answers), far too slow for the
stream, and one on this machine. The slow destination's datagrams are dropped and reported in the log;
the other destination keeps receiving every camera, at a rate far above what the slow link could carry.

Makes a pair of virtual interfaces inside the private namespace (harness.slow_link) and removes them."""

import re
import time

import harness

CAMERAS = 4
RATE = 1000
FAST_PORT = 47531
SECONDS = 2.0


def slow_destination_drops_are_counted_and_the_other_keeps_receiving(build_dir):
    with harness.slow_link() as far:
        slow = "%s:60608" % far
        cameras = [harness.CameraSetting(name="Cam %d" % (i + 1)) for i in range(CAMERAS)]
        text = harness.settings_xml(rate=RATE, cameras=cameras, tarvo2=[slow, "127.0.0.1:%d" % FAST_PORT])
        rx = harness.unicast_receiver(FAST_PORT)
        server = harness.Server(build_dir, settings_xml=text).start_headless()
        try:
            line = harness.wait_for_log(server, 'Dropping datagrams to "%s"' % slow)
            dropped = int(re.search(r"(\d+) dropped so far", line).group(1))
            assert dropped > 0, line

            harness.collect(rx, 0.2)  # what waited before the drops began
            got = [data for _, data in harness.collect(rx, SECONDS)]
            names = {data.split(b'"', 6)[5] for data in got}
            assert names == {b"Cam %d" % (i + 1) for i in range(CAMERAS)}, names
            # The slow link carries some 500 such datagrams a second; the stream is 4000. Generous
            # for a loaded machine, far above what a stalled worker would deliver.
            assert len(got) >= CAMERAS * RATE * SECONDS / 4, "%d datagrams in %.0f s\n%s" % (
                len(got), SECONDS, server.logs())
            assert "Dropping datagrams to \"127.0.0.1" not in server.log_text(), server.logs()
        finally:
            server.cleanup()
            rx.close()


if __name__ == "__main__":
    harness.run_checks(slow_destination_drops_are_counted_and_the_other_keeps_receiving, need_display=False)
