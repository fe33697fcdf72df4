#!/bin/sh
# Runs one test in a private network namespace of its own: only loopback up, multicast routed to it.
# Two tests can then run at once without hearing each other's datagrams or taking each other's ports.
#
#   tests/own_network.sh [--display N] COMMAND [ARG...]
#
# --display N: also on a virtual display of its own, the first free server number from N up, so that
# two tests' windows never meet either.
# Where no namespace can be made the command runs as it is: every test that sends or receives checks
# that it runs where nothing can leave the machine and skips itself otherwise.
set -u
if [ "${1:-}" = --display ]; then
  display=$2
  shift 2
  set -- xvfb-run -a -n "$display" -s "-screen 0 1600x1000x24" "$@"
fi
if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
if unshare $flags true 2>/dev/null; then
  exec unshare $flags sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' own-network "$@"
fi
exec "$@"
