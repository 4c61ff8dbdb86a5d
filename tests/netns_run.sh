#!/bin/sh
# Runs a command inside a new network namespace whose loopback carries multicast:
# lo up with multicast on and a route for 224.0.0.0/4, so joins and sends never reach the host.
if [ "${VORQ_IN_NETNS:-}" = "1" ]; then exec "$@"; fi
exec unshare -n sh -c '
  ip link set lo up &&
  ip link set lo multicast on &&
  ip route add 224.0.0.0/4 dev lo &&
  VORQ_IN_NETNS=1 exec "$@"' netns_run "$@"
