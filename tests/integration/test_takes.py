"""Takes, recorded and played by the real server without a window.

A pseudo-terminal is Camera 1's focus encoder (value 5120) with a lens map that gives 381 cm there.
`--headless --record` at 200 samples/s for about 3 s leaves in data/takes a CSV with a row per sample
(the encoder's raw value and the map's value, consecutive timecodes), a JSONL whose every line is a
valid OpenTrackIO 1.0.1 sample, and a USD file with one time sample per timecode frame. `--play` of
that JSONL puts the recorded values and timecodes on the wire in order, at the recorded pace. A take
on a disk that fills up (a small tmpfs in the server's own mount namespace) ends with one error, and
what was written stays whole; the server runs on."""

import csv
import glob
import json
import os
import re
import signal
import subprocess
import time

import harness

MAP_NAME = "Prime 50.csv"
MAP_TEXT = "0,1000,5120,9000\n0,100,381,500\n"  # 5120 maps to exactly 381 cm
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "reference",
                      "opentrackio", "schema-1.0.1.json")
RATE = 200


def settings(port_path):
    encoder = "USB CDC " + port_path
    return harness.settings_xml(
        rate=RATE, serial_ports=[port_path], cameras=[harness.CameraSetting(focus=1, focus_encoder=encoder)],
        encoders=[harness.EncoderSetting(), harness.EncoderSetting(encoder, map=1, map_name=MAP_NAME)])


def read_usda(text):
    """The few pieces of a .usda these files use: the layer's metadata and each attribute's time samples
    {attribute: [(time, value), ...]}. Raises on anything else."""
    lines = [line.strip() for line in text.splitlines()]
    assert lines[0] == "#usda 1.0", lines[0]
    metadata, samples, i = {}, {}, 1
    assert lines[i] == "("
    i += 1
    while lines[i] != ")":
        key, value = (part.strip() for part in lines[i].split("=", 1))
        metadata[key] = value.strip('"')
        i += 1
    i += 1
    while not lines[i]:
        i += 1
    prim = re.fullmatch(r'def Camera "([A-Za-z_][A-Za-z0-9_]*)"', lines[i])
    assert prim, lines[i]
    assert lines[i + 1] == "{"
    i += 2
    while lines[i] != "}":
        attribute = re.fullmatch(r"float (\w+)\.timeSamples = \{", lines[i])
        assert attribute, lines[i]
        values = []
        i += 1
        while lines[i] != "}":
            time_code, value = re.fullmatch(r"(-?[0-9.]+): (-?[0-9.]+),", lines[i]).groups()
            values.append((float(time_code), float(value)))
            i += 1
        samples[attribute.group(1)] = values
        i += 1
    assert all(not line for line in lines[i + 1:]), lines[i + 1:]
    return prim.group(1), metadata, samples


def frame_number(timecode, fps=25):
    h, m, s, f = (int(x) for x in re.split("[:;]", timecode))
    return ((h * 60 + m) * 60 + s) * fps + f


def take_files(folder):
    jsonl = glob.glob(os.path.join(folder, "*.jsonl"))
    assert len(jsonl) == 1, os.listdir(folder)
    base = jsonl[0][:-len(".jsonl")]
    return jsonl[0], base + "_Camera 1.csv", base + "_Camera 1.usda"


def record(build_dir, server):
    server.start(wait_window=False, args=("--headless", "--record", "--slate", "Sc/1", "--data-dir", server.data))
    time.sleep(3.0)
    server.stop()
    assert server.proc.returncode == 0, server.logs()
    return take_files(os.path.join(server.data, "takes"))


def check_recording(jsonl, csv_path, usd_path, logs):
    assert os.path.basename(jsonl).endswith("_Sc_1_T001.jsonl"), jsonl
    with open(csv_path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["timecode", "frame_rate", "drop_frame", "sample_time_us", "focus_raw", "focus_cm", "iris_raw",
                       "iris_fstop", "zoom_raw", "zoom_mm"], rows[0]
    rows = rows[1:]
    assert 500 <= len(rows) <= 700, "%d rows in about 3 s at %d/s\n%s" % (len(rows), RATE, logs)
    # Until the port is open the encoder is not there (empty cells), and until its first line arrives its
    # count is 0; from its first value on every row has that value.
    first = next(i for i, r in enumerate(rows) if r[4] == "5120")
    assert len(rows) - first > 400, (first, len(rows))
    for r in rows[first:]:
        assert r[4:] == ["5120", "381", "", "", "", ""], r
        assert r[1:3] == ["25", "0"], r
    frames = [frame_number(r[0]) for r in rows]
    assert all(b - a in (0, 1) for a, b in zip(frames, frames[1:])), "timecodes not consecutive"
    times = [int(r[3]) for r in rows]
    assert times[0] == 0 and all(b > a for a, b in zip(times, times[1:])), times[:10]

    with open(jsonl) as f:
        lines = f.read().splitlines()
    assert len(lines) == len(rows), (len(lines), len(rows))
    messages = [json.loads(line) for line in lines]
    for m, r in zip(messages, rows):
        tc = m["timing"]["timecode"]
        assert "%02d:%02d:%02d:%02d" % (tc["hours"], tc["minutes"], tc["seconds"], tc["frames"]) == r[0]
    assert all(m["lens"]["rawEncoders"]["focus"] == 5120 for m in messages[first:])
    if os.path.exists(SCHEMA):
        check = ("import json,sys,jsonschema; s=json.load(open(sys.argv[1])); "
                 "[jsonschema.validate(json.loads(l), s) for l in sys.stdin]")
        result = subprocess.run(["/usr/bin/python3", "-c", check, SCHEMA], input="\n".join(lines), text=True,
                                capture_output=True)
        assert result.returncode == 0, result.stderr[-2000:]
    else:
        print("note: OpenTrackIO schema not found beside the project; schema check skipped")

    with open(usd_path) as f:
        prim, metadata, samples = read_usda(f.read())
    assert prim == "Camera_1" and metadata["timeCodesPerSecond"] == "25" and metadata["framesPerSecond"] == "25"
    # One time sample per timecode frame: the frame's first sample, where it has a mapped focus.
    expected, previous = [], None
    for r in rows:
        frame = frame_number(r[0])
        if frame != previous and r[5]:
            expected.append((float(frame), float(r[5])))
        previous = frame
    assert samples["focusDistance"] == expected, (samples["focusDistance"][:5], expected[:5])
    assert all(v == 381.0 for t, v in expected if t > frame_number(rows[first][0]))
    assert samples["focalLength"] == [] and samples["fStop"] == []
    assert float(metadata["startTimeCode"]) == frame_number(rows[0][0])
    assert float(metadata["endTimeCode"]) == frames[-1]
    return rows, messages


def recorded_take_plays_back_at_its_pace(build_dir):
    master, slave = os.openpty()
    port_path = os.ttyname(slave)
    feeder = harness.Feeder(master, 5120)
    server = harness.Server(build_dir, settings_xml=settings(port_path), lensmaps={MAP_NAME: MAP_TEXT})
    player = None
    rx = harness.multicast_receiver("239.135.1.1", 55555)
    try:
        jsonl, csv_path, usd_path = record(build_dir, server)
        rows, recorded = check_recording(jsonl, csv_path, usd_path, server.logs())
        feeder.stop()

        # Played by a server without the encoder: what arrives is the take.
        player = harness.Server(build_dir, settings_xml=harness.settings_xml(rate=RATE))
        harness.collect(rx, 0.2)
        player.start(wait_window=False, args=("--headless", "--play", jsonl, "--data-dir", player.data))
        got = []
        end = time.monotonic() + 15
        while time.monotonic() < end and player.proc.poll() is None:
            got.extend(harness.collect(rx, 0.5))
        got.extend(harness.collect(rx, 0.5))
        assert player.wait_exit() == 0, player.logs()
        played = [(t, json.loads(d[16:])) for t, d in got]
        played = [(t, m) for t, m in played if "rawEncoders" in m.get("lens", {}) or m["timing"].get("timecode")]
        # In order, every recorded sample: the same values and timecodes.
        key = lambda m: (m.get("lens", {}).get("rawEncoders", {}).get("focus"), m.get("lens", {}).get("focusDistance"),
                         json.dumps(m["timing"].get("timecode", {}).get("hours")),
                         tuple(m["timing"].get("timecode", {}).get(k) for k in ("minutes", "seconds", "frames")))
        recorded_keys = [key(m) for m in recorded]
        played_keys = [key(m) for _, m in played]
        start = played_keys.index(recorded_keys[0])
        assert played_keys[start:start + len(recorded_keys)] == recorded_keys, \
            "played samples differ from the take (%d played, %d recorded)" % (len(played_keys), len(recorded_keys))
        recorded_span = int(rows[-1][3]) / 1e6
        times = [t for t, _ in played[start:start + len(recorded_keys)]]
        played_span = times[-1] - times[0]
        print("recorded %.3f s, played %.3f s (%+.2f %%)" % (recorded_span, played_span,
                                                           100 * (played_span / recorded_span - 1)))
        assert abs(played_span / recorded_span - 1) < 0.02, (recorded_span, played_span)
    finally:
        feeder.stop()
        rx.close()
        server.cleanup()
        if player is not None:
            player.cleanup()
        os.close(master)
        os.close(slave)


def full_disk_ends_the_take_and_keeps_whole_files(build_dir):
    if os.geteuid() != 0:
        print("SKIPPED full_disk_ends_the_take_and_keeps_whole_files: mounting a small tmpfs needs root "
              "(unshare -m)")
        return
    server = harness.Server(build_dir, settings_xml=harness.settings_xml(rate=RATE))
    takes = os.path.join(server.data, "takes")
    kept = os.path.join(server.root, "kept")
    os.makedirs(takes)
    os.makedirs(kept)
    # The tmpfs lives only in the server's mount namespace: the shell copies the take out once the
    # server has ended (SIGTERM is passed on to it).
    script = ('mount -t tmpfs -o size=192k tmpfs "$TAKES" || exit 3; "$@" & pid=$!; '
              'trap \'kill -TERM $pid\' TERM; wait $pid; wait $pid; status=$?; cp -a "$TAKES"/. "$KEPT"/; exit $status')
    try:
        server.start(wait_window=False, args=("--headless", "--record", "--data-dir", server.data),
                     wrapper=("unshare", "-m", "sh", "-c", script, "sh"), env={"TAKES": takes, "KEPT": kept})
        line = harness.wait_for_log(server, "stopped: write failed", timeout=20)
        assert "No space left on device" in line, line
        time.sleep(0.5)
        assert server.proc.poll() is None, "the server ended with the disk\n" + server.logs()
        server.stop()
        assert server.proc.returncode == 0, server.logs()
        assert server.log_text().count("stopped:") == 1, server.logs()
        jsonl, csv_path, usd_path = take_files(kept)
        with open(jsonl, "rb") as f:
            text = f.read()
        assert text and text.endswith(b"\n"), text[-100:]
        for line in text.decode().splitlines():
            json.loads(line)
        with open(csv_path, "rb") as f:
            text = f.read()
        assert text.endswith(b"\n"), text[-100:]
        assert all(len(r) == 10 for r in csv.reader(text.decode().splitlines())), "a torn CSV row"
        with open(usd_path) as f:
            read_usda(f.read())
    finally:
        server.cleanup()


if __name__ == "__main__":
    harness.run_checks(
        recorded_take_plays_back_at_its_pace,
        full_disk_ends_the_take_and_keeps_whole_files,
        need_display=False,
    )
