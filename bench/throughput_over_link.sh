#!/usr/bin/env bash
# The throughput benchmark with every datagram sent out of a network link instead of over loopback.
# Over loopback the kernel also receives each datagram (the unicast copies into a local socket, the
# group copies up to the point where nobody has joined) and charges that to the sender, which a server
# sending to other machines never pays. Here a pair of virtual interfaces, made inside the private
# namespace and removed at the end, takes the unicast destinations and the multicast route; its far
# end is down, so each datagram goes all the way through the sending path and is dropped where a
# network card would put it on the wire. Nothing leaves the namespace.
#
#   scripts/netns.sh bench/throughput_over_link.sh [build-dir] [engine-throughput options]
set -euo pipefail
build=${1:-build}
shift || true

# Only in a namespace of our own: nothing but loopback may be up when we start.
if ip -o link show up | grep -v ' lo:' | grep -q .; then
  echo "refusing to run: interfaces other than loopback are up; start it through scripts/netns.sh" >&2
  exit 2
fi
ip link add tsink0 type veth peer name tsink1
trap 'ip link del tsink0 2>/dev/null || true' EXIT
ip addr add 10.77.0.1/24 dev tsink0
ip link set tsink0 up
ip neigh add 10.77.0.2 lladdr 02:00:00:00:00:02 dev tsink0 nud permanent
ip route replace 224.0.0.0/4 dev tsink0
"$build/bench/engine-throughput" "$@" --unicast-host 10.77.0.2
