"""Receivers on the same machine as the real server (headless) get what it sends them. Each binds
0.0.0.0 on its output's port with address reuse, as render engines bind the OpenTrackIO port, and is
bound BEFORE the server starts; the server sends to 127.0.0.1 on that port: TARVO 2 on 60608,
OpenTrackIO on 55555, OSC and FreeD on ports of their own. A socket the server bound to one of those
ports would take the datagrams itself (the last socket bound gets them) and never read them.

Group datagrams may reach the same receivers (the server's device listener joins 236.12.12.12), so
only datagrams addressed to 127.0.0.1 are counted (IP_PKTINFO gives each datagram's destination)."""

import socket
import struct
import time

import harness

RATE = 200
SECONDS = 3.0
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)

# Output, port, what its datagrams start with, datagrams per sample.
OUTPUTS = [
    ("TARVO 2", 60608, b'{"encoder_data":', 1),
    ("OpenTrackIO", 55555, b"OTrk", 1),
    ("OSC", 47521, b"#bundle\0", 2),
    ("FreeD", 47522, b"\xd1", 1),
]


def local_receiver(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("0.0.0.0", port))
    s.setblocking(False)
    return s


def addressed_to_loopback(sock):
    """The datagrams waiting on the socket whose destination address is 127.0.0.1."""
    got = []
    while True:
        try:
            data, ancillary, _, _ = sock.recvmsg(65536, socket.CMSG_SPACE(12))
        except BlockingIOError:
            return got
        for level, kind, value in ancillary:
            # struct in_pktinfo: interface index, local address, destination address of the header
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and value[8:12] == socket.inet_aton("127.0.0.1"):
                got.append(data)


def receivers_bound_first_get_their_unicast(build_dir):
    receivers = [local_receiver(port) for _, port, _, _ in OUTPUTS]
    destination = {name: ["127.0.0.1:%d" % port] for name, port, _, _ in OUTPUTS}
    text = harness.settings_xml(rate=RATE, tarvo2=destination["TARVO 2"], opentrackio=destination["OpenTrackIO"],
                                osc=destination["OSC"], freed=destination["FreeD"])
    server = harness.Server(build_dir, settings_xml=text).start_headless()
    try:
        time.sleep(1.0)  # start-up
        for sock in receivers:
            addressed_to_loopback(sock)
        counts = [0] * len(OUTPUTS)
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            time.sleep(0.05)
            for i, (name, _, start, _) in enumerate(OUTPUTS):
                for data in addressed_to_loopback(receivers[i]):
                    assert data.startswith(start), "%s: unexpected datagram %r" % (name, data[:40])
                    counts[i] += 1
        for (name, port, _, per_sample), count in zip(OUTPUTS, counts):
            # Generous: a loaded machine may tick slower; a stolen port gives nothing at all.
            expected = RATE * per_sample * SECONDS
            assert count >= expected / 4, "%s on port %d: %d datagrams in %.0f s, expected about %d\n%s" % (
                name, port, count, SECONDS, expected, server.logs())
    finally:
        server.cleanup()
        for sock in receivers:
            sock.close()


if __name__ == "__main__":
    harness.run_checks(receivers_bound_first_get_their_unicast, need_display=False)
