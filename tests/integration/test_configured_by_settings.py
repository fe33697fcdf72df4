"""The real server configured only by its settings.xml: a pseudo-terminal as a serial encoder assigned as
the focus of "Camera 1", a lens map on that encoder, an OSC and an OpenTrackIO destination on loopback.
The value 5120 written to the terminal reaches all three outputs raw and mapped; after Escape the file
still holds the whole configuration, and a second start with the same folder behaves the same."""

import json
import os
import re
import struct

import harness

OSC_PORT = 9100
OTIO_PORT = 9101
MAP_NAME = "Prime 50.csv"
# 5120 sits on a calibration point: it maps to exactly 381 cm.
MAP_TEXT = "0,1000,5120,9000\n0,100,381,500\n"


def settings_xml(port_path):
    encoder = "USB CDC " + port_path
    return harness.settings_xml(
        osc=["127.0.0.1:%d" % OSC_PORT], opentrackio=["127.0.0.1:%d" % OTIO_PORT], serial_ports=[port_path],
        cameras=[harness.CameraSetting(focus=1, focus_encoder=encoder)],
        encoders=[harness.EncoderSetting(), harness.EncoderSetting(encoder, map=1, map_name=MAP_NAME)])


def osc_messages(datagram):
    """(address, values) of the message inside one OSC bundle."""
    assert datagram[:8] == b"#bundle\0", datagram[:16]
    assert struct.unpack(">Q", datagram[8:16])[0] == 1
    size = struct.unpack(">i", datagram[16:20])[0]
    msg = datagram[20:20 + size]

    def string_at(pos):
        end = msg.index(b"\0", pos)
        return msg[pos:end].decode(), (end + 4) & ~3

    address, pos = string_at(0)
    tags, pos = string_at(pos)
    values = []
    for t in tags[1:]:
        if t == "d":
            values.append(struct.unpack(">d", msg[pos:pos + 8])[0])
            pos += 8
        elif t == "f":
            values.append(struct.unpack(">f", msg[pos:pos + 4])[0])
            pos += 4
        elif t == "i":
            values.append(struct.unpack(">i", msg[pos:pos + 4])[0])
            pos += 4
    return address, values


def check_outputs(server, tarvo_rx, osc_rx, otio_rx):
    for rx in (tarvo_rx, osc_rx, otio_rx):
        harness.collect(rx, 0.3)  # drop what came before the value settled
    tarvo = [d for _, d in harness.collect(tarvo_rx, 1.0)]
    osc = [d for _, d in harness.collect(osc_rx, 0.5)]
    otio = [d for _, d in harness.collect(otio_rx, 0.5)]
    assert tarvo and osc and otio, "missing outputs: %d/%d/%d\n%s" % (len(tarvo), len(osc), len(otio), server.logs())

    last = json.loads(tarvo[-1])["encoder_data"]
    assert last["cameraName"] == "Camera 1"
    assert last["focusRaw"] == 5120 and last["focusMapped"] == 381.0, last
    assert re.search(rb'"focusMapped":381\.0,"focusRaw":5120', tarvo[-1]), tarvo[-1]

    messages = dict(osc_messages(d) for d in osc[-4:])
    assert messages["/tarvo/Camera 1/raw"] == [5120.0, 0.0, 0.0], messages
    assert messages["/tarvo/Camera 1/mapped"] == [381.0, 0.0, 0.0], messages

    sample = json.loads(otio[-1][16:])
    assert sample["lens"]["rawEncoders"] == {"focus": 5120}, sample["lens"]
    assert abs(sample["lens"]["focusDistance"] - 3.81) < 1e-6, sample["lens"]
    assert "fStop" not in sample["lens"] and "pinholeFocalLength" not in sample["lens"]


def configured_by_settings_file_and_kept_across_restarts(build_dir):
    master, slave = os.openpty()
    port_path = os.ttyname(slave)
    text = settings_xml(port_path)
    server = harness.Server(build_dir, settings_xml=text, lensmaps={MAP_NAME: MAP_TEXT})
    tarvo_rx = harness.multicast_receiver("236.12.12.12", 60608)
    osc_rx = harness.unicast_receiver(OSC_PORT)
    otio_rx = harness.unicast_receiver(OTIO_PORT)
    feeder = harness.Feeder(master, 5120)
    try:
        for run in (1, 2):
            server.start()
            try:
                check_outputs(server, tarvo_rx, osc_rx, otio_rx)
            except AssertionError as e:
                raise AssertionError("start %d: %s" % (run, e))
            server.press_escape()
            assert server.wait_exit(timeout=8) == 0, server.logs()
            saved = server.settings_text()
            # The whole configuration is still there, in the form it was written.
            assert saved == text, "start %d changed settings.xml:\n%s" % (run, saved)
    finally:
        feeder.stop()
        server.cleanup()
        for rx in (tarvo_rx, osc_rx, otio_rx):
            rx.close()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    harness.run_checks(
        configured_by_settings_file_and_kept_across_restarts,
    )
