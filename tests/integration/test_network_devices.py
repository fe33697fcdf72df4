"""The real server with simulated TARVO 2 devices on loopback (tools/tarvo2_device_sim). A device that
announces itself gets the protocol definition byte for byte; its encoder "Lens A@127.0.0.1", assigned as
the focus of "Camera 1" by name in settings.xml, reaches the outputs; its running timecode drives the
ticks (about 25 a second) and is the samples' timecode; when the device falls silent, the stall warning
comes and free-run ticking at the output rate returns. (A device that goes on reporting one frozen text
raises the external mode again with each report, so the engine flips between the two, with the warning
about once a second.) A second device reporting through a ZEFRA interface entry
gives the encoder "2@127.0.0.1", assigned as the iris."""

import json
import os
import subprocess
import time

import harness

OTIO_PORT = 9201
FOCUS = "Lens A@127.0.0.1"
IRIS = "2@127.0.0.1"
STALL = "Timecode source stalled; reverting to free-run output"

SETTINGS = harness.settings_xml(opentrackio=["127.0.0.1:%d" % OTIO_PORT],
                                cameras=[harness.CameraSetting(focus_encoder=FOCUS, iris_encoder=IRIS)])


def simulator(build_dir, root, name, *args):
    out = open(os.path.join(root, name + ".txt"), "w")
    proc = subprocess.Popen([os.path.join(build_dir, "tarvo2-device-sim"), *args], stdout=out, stderr=subprocess.STDOUT)
    return proc, os.path.join(root, name + ".txt")


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_for(predicate, timeout, what, server):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("%s did not happen within %s s\n%s" % (what, timeout, server.logs()))


def encoder_data(datagrams):
    return [(t, json.loads(d)["encoder_data"]) for t, d in datagrams]


def otio_timing(datagrams):
    out = []
    for _, d in datagrams:
        timing = json.loads(d[16:])["timing"]
        tc = timing.get("timecode")
        text = None if tc is None else "%02d:%02d:%02d:%02d" % (tc["hours"], tc["minutes"], tc["seconds"], tc["frames"])
        out.append((timing["mode"], text))
    return out


def device_timecode_drives_the_ticks_until_it_stalls(build_dir):
    tarvo_rx = harness.multicast_receiver("236.12.12.12", 60608)
    otio_rx = harness.unicast_receiver(OTIO_PORT)
    server = harness.Server(build_dir, settings_xml=SETTINGS).start()
    sims = []
    try:
        sim_a, sim_a_out = simulator(build_dir, server.root, "sim-a", "--name", "Lens A", "--value", "5120", "--fps", "25",
                                     "--timecode", "10:00:00:00", "--silent-after", "5", "--seconds", "10")
        sims.append(sim_a)

        def focus_arrived():
            got = encoder_data(harness.collect(tarvo_rx, 0.2))
            return any(d["focusRaw"] == 5120 for _, d in got)
        wait_for(focus_arrived, 5, "focus 5120 from the device", server)

        # Device timecode: about 25 ticks a second, each with the device's next frame.
        harness.collect(otio_rx, 0.1)
        tarvo = encoder_data(harness.collect(tarvo_rx, 2.0))
        timings = otio_timing(harness.collect(otio_rx, 0.05))
        rate = len(tarvo) / 2.0
        assert 15 <= rate <= 35, "external timecode gave %.1f samples a second\n%s" % (rate, server.logs())
        assert all(d["focusRaw"] == 5120 and d["cameraName"] == "Camera 1" for _, d in tarvo), tarvo[-1]
        device_codes = [tc for mode, tc in timings if mode == "external"]
        assert device_codes and all(tc.startswith("10:00:0") for tc in device_codes), timings[-5:]
        assert len(set(device_codes)) == len(device_codes), "a device timecode was sampled twice: %s" % device_codes

        wait_for(lambda: "silent after" in read(sim_a_out), 6, "the simulator falling silent", server)
        frozen = read(sim_a_out).split("silent after ")[1].split()[0]
        wait_for(lambda: STALL in server.logs(), 4, "the stall warning", server)

        # Free-run again: the output rate, the PC clock's timecode.
        harness.collect(otio_rx, 0.1)
        tarvo = encoder_data(harness.collect(tarvo_rx, 1.0))
        timings = otio_timing(harness.collect(otio_rx, 0.05))
        assert len(tarvo) >= 350, "after the stall %d samples in 1 s\n%s" % (len(tarvo), server.logs())
        internal = [tc for mode, tc in timings if mode == "internal"]
        assert len(internal) >= 0.9 * len(timings), timings[-5:]
        assert frozen not in internal, (frozen, internal[-5:])

        assert sim_a.wait(timeout=15) == 0, "device simulator: " + read(sim_a_out)
        assert "protocol definition: ok" in read(sim_a_out), read(sim_a_out)

        # A device reporting a ZEFRA interface entry, without timecode: its encoder becomes the iris.
        sim_b, sim_b_out = simulator(build_dir, server.root, "sim-b", "--mode", "report", "--value", "777",
                                     "--timecode", "free", "--seconds", "4")
        sims.append(sim_b)

        def iris_arrived():
            got = encoder_data(harness.collect(tarvo_rx, 0.2))
            return any(d["irisRaw"] == 777 and d["focusRaw"] == 5120 for _, d in got)
        wait_for(iris_arrived, 5, "iris 777 from the second device", server)
        assert sim_b.wait(timeout=10) == 0, "device simulator: " + read(sim_b_out)

        out = read(os.path.join(server.root, "stdout.txt"))
        assert "listening on 0.0.0.0" in out, out
        assert out.count("New Device Connected") >= 2, out

        server.press_escape()
        assert server.wait_exit(timeout=10) == 0, server.logs()
    finally:
        for sim in sims:
            if sim.poll() is None:
                sim.kill()
                sim.wait()
        server.cleanup()
        tarvo_rx.close()
        otio_rx.close()


if __name__ == "__main__":
    harness.run_checks(
        device_timecode_drives_the_ticks_until_it_stalls,
    )
