#!/usr/bin/env bash
# Runs a command in a private network namespace: only loopback is up and multicast (224.0.0.0/4) is
# routed to loopback, so the server's hundreds of datagrams a second never reach a real network.
# As root: unshare -n; otherwise a user namespace maps the caller to root (unshare -rn).
set -eu
[ $# -gt 0 ] || { echo "usage: scripts/netns.sh COMMAND [ARG...]" >&2; exit 2; }
if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
exec unshare $flags sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' netns "$@"
