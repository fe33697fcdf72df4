"""The real server (headless) sending FreeD, configured only by its settings.xml: a pseudo-terminal as a serial
encoder assigned as focus, iris and zoom of "Camera 1" (FreeD id 7), one FreeD destination on loopback.
The datagrams arrive at the output rate, 29 bytes each with a valid checksum, carrying the encoder's
value 5120 as zoom, focus and (in the spare bytes) iris; after SIGTERM the file is unchanged."""

import os
import signal
import time

import harness

FREED_PORT = 9110
OUTPUT_RATE = 200
FREED_ID = 7
VALUE = 5120


def settings_xml(port_path):
    encoder = "USB CDC " + port_path
    camera = harness.CameraSetting(focus=1, iris=1, zoom=1, focus_encoder=encoder, iris_encoder=encoder,
                                   zoom_encoder=encoder, freed_id=FREED_ID)
    return harness.settings_xml(rate=OUTPUT_RATE, serial_ports=[port_path], cameras=[camera],
                                encoders=[harness.EncoderSetting(), harness.EncoderSetting(encoder)],
                                freed=["127.0.0.1:%d" % FREED_PORT])


def decode_d1(d):
    """The fields of one D1 message by the published layout (big-endian)."""

    def unsigned(at, size):
        return int.from_bytes(d[at:at + size], "big")

    def signed24(at):
        return int.from_bytes(d[at:at + 3], "big", signed=True)

    return {
        "type": d[0],
        "id": d[1],
        "pose": [signed24(at) for at in (2, 5, 8, 11, 14, 17)],  # pan, tilt, roll, X, Y, Z
        "zoom": unsigned(20, 3),
        "focus": unsigned(23, 3),
        "spare": unsigned(26, 2),
        "checksum_ok": d[28] == (0x40 - sum(d[:28])) % 256,
    }


def wait_for_value(rx, server, timeout=10.0):
    """Until a message carries the encoder's value (the serial port is connected and read)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for _, d in harness.collect(rx, 0.2):
            if len(d) == 29 and decode_d1(d)["focus"] == VALUE:
                return
    raise AssertionError("no FreeD message with focus %d within %s s\n%s" % (VALUE, timeout, server.logs()))


def check_freed(server, rx):
    wait_for_value(rx, server)
    harness.collect(rx, 0.2)  # whatever was queued before the value settled
    seconds = 3.0
    got = [d for _, d in harness.collect(rx, seconds)]
    rate = len(got) / seconds
    assert abs(rate - OUTPUT_RATE) <= 0.1 * OUTPUT_RATE, "%.1f messages/s, expected about %d\n%s" % (
        rate, OUTPUT_RATE, server.logs())
    sizes = {len(d) for d in got}
    assert sizes == {29}, "sizes %s" % sizes
    for d in got:
        m = decode_d1(d)
        assert m["checksum_ok"], d.hex()
        assert m["type"] == 0xD1 and m["id"] == FREED_ID, m
        assert m["pose"] == [0] * 6, m
        assert m["zoom"] == VALUE and m["focus"] == VALUE and m["spare"] == VALUE, m


def freed_from_settings_file_at_the_output_rate(build_dir):
    master, slave = os.openpty()
    port_path = os.ttyname(slave)
    text = settings_xml(port_path)
    server = harness.Server(build_dir, settings_xml=text)
    rx = harness.unicast_receiver(FREED_PORT)
    feeder = harness.Feeder(master, VALUE)
    try:
        server.start_headless()
        check_freed(server, rx)
        server.proc.send_signal(signal.SIGTERM)
        assert server.wait_exit(timeout=8) == 0, server.logs()
        saved = server.settings_text()
        assert saved == text, "settings.xml changed:\n%s" % saved
    finally:
        feeder.stop()
        server.cleanup()
        rx.close()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    harness.run_checks(
        freed_from_settings_file_at_the_output_rate,
        need_display=False,
    )
