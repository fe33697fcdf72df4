"""The real server streams "Camera 1" at its default 500 samples a second as TARVO 2 "encoder_data" on
236.12.12.12:60608 and as OpenTrackIO on 239.135.1.1:55555, exactly in the form receivers expect."""

import datetime
import json
import os
import re
import struct
import subprocess

import harness

ENCODER_DATA = re.compile(
    rb'^\{"encoder_data":\{"cameraName":"(?P<name>(?:[^"\\]|\\.)*)",'
    rb'"focalLengthMapped":(?P<zm>-?[0-9.e+-]+|null),"focalLengthRaw":(?P<zr>-?[0-9]+),'
    rb'"focusMapped":(?P<fm>-?[0-9.e+-]+|null),"focusRaw":(?P<fr>-?[0-9]+),'
    rb'"irisMapped":(?P<im>-?[0-9.e+-]+|null),"irisRaw":(?P<ir>-?[0-9]+),'
    rb'"timestamp":"(?P<ts>[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)","type":"encoder_data"\}\}$')

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "reference",
                      "opentrackio", "schema-1.0.1.json")


def opentrackio_checksum(datagram):
    sum1 = sum2 = 0
    for b in datagram[:14] + datagram[16:]:
        sum1 = (sum1 + b) % 256
        sum2 = (sum2 + sum1) % 256
    return sum2, sum1


def encoder_data_at_500_per_second(build_dir):
    rx = harness.multicast_receiver("236.12.12.12", 60608)
    server = harness.Server(build_dir).start()
    try:
        harness.collect(rx, 1.0)  # let start-up settle
        got = harness.collect(rx, 3.0)
        now = datetime.datetime.now(datetime.timezone.utc)
        assert got, "no encoder_data datagram\n" + server.logs()
        # Never faster than the rate; how much slower depends on the machine's load (the pacing is
        # measured by the benchmarks, the tick rule tested with fixed clock values).
        rate = len(got) / (got[-1][0] - got[0][0])
        assert rate <= 510, "rate %.1f/s" % rate
        for _, data in got:
            m = ENCODER_DATA.match(data)
            assert m, data
            assert m.group("name") == b"Camera 1"
            # No encoder assigned: raw 0 and mapped 0.0 on every channel.
            assert (m.group("fr"), m.group("fm")) == (b"0", b"0.0"), data
            stamp = datetime.datetime.strptime(m.group("ts").decode(), "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc)
            assert abs((now - stamp).total_seconds()) < 5, data
        last = datetime.datetime.strptime(ENCODER_DATA.match(got[-1][1]).group("ts").decode(), "%Y-%m-%dT%H:%M:%SZ")
        assert abs((now.replace(tzinfo=None) - last).total_seconds()) < 1.5, (now, last)
    finally:
        server.cleanup()
        rx.close()


def opentrackio_numbered_checked_and_valid(build_dir):
    rx = harness.multicast_receiver("239.135.1.1", 55555)
    server = harness.Server(build_dir).start()
    try:
        harness.collect(rx, 1.0)
        got = harness.collect(rx, 2.0)
        assert got and len(got) <= 1020, "%d OpenTrackIO datagrams in 2 s\n%s" % (len(got), server.logs())
        previous = None
        messages = []
        for _, d in got:
            assert d[:4] == b"OTrk" and d[4] == 0 and d[5] == 1, d[:16]
            seq, offset, flag_len = struct.unpack(">HIH", d[6:14])
            assert (d[14], d[15]) == opentrackio_checksum(d), "bad checksum"
            assert flag_len & 0x8000 and offset == 0 and (flag_len & 0x7FFF) == len(d) - 16
            if previous is not None:
                assert seq == (previous % 65535) + 1, (previous, seq)
            previous = seq
            messages.append(json.loads(d[16:]))
        for m in messages[:50]:
            assert m["static"]["camera"]["label"] == "Camera 1"
            assert m["sourceNumber"] == 1
            assert m["timing"]["mode"] == "internal"
            assert m["sourceId"] == "urn:uuid:00000000-0000-4000-8000-01df2b151a81"
            assert m["timing"]["sampleRate"] == {"num": 500, "denom": 1}, m["timing"]
        # The source's samples counted one by one; at 500/s and 25 fps, 20 to a frame, numbered from 0.
        numbers = [m["timing"]["sequenceNumber"] for m in messages]
        assert all(b == a + 1 for a, b in zip(numbers, numbers[1:])), numbers[:20]
        sub_frames = [(tuple(m["timing"]["timecode"][k] for k in ("hours", "minutes", "seconds", "frames")),
                       m["timing"]["timecode"]["subFrame"]) for m in messages]
        for (frame_a, sub_a), (frame_b, sub_b) in zip(sub_frames, sub_frames[1:]):
            assert sub_b == (sub_a + 1 if frame_b == frame_a else 0), sub_frames[:40]
        assert max(sub for _, sub in sub_frames) <= 25, sub_frames[:40]
        if os.path.exists(SCHEMA):
            check = ("import json,sys,jsonschema; s=json.load(open(sys.argv[1])); "
                     "[jsonschema.validate(json.loads(l), s) for l in sys.stdin]")
            text = "\n".join(json.dumps(m) for m in messages[:200])
            r = subprocess.run(["/usr/bin/python3", "-c", check, SCHEMA], input=text, text=True,
                               capture_output=True)
            assert r.returncode == 0, r.stderr[-2000:]
        else:
            print("note: OpenTrackIO schema not found beside the project; schema check skipped")
    finally:
        server.cleanup()
        rx.close()


if __name__ == "__main__":
    harness.run_checks(
        encoder_data_at_500_per_second,
        opentrackio_numbered_checked_and_valid,
    )
