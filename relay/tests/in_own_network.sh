#!/bin/sh
# Runs a test program of the relay in a network namespace of its own where this
# user may make one (root with unshare): its loopback and firewall are then the
# test's alone, so a test may drop packets between two of its ports and its
# ports never meet another test's. Elsewhere the program runs as it is, and the
# tests that need their own network skip.
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && VELTO_RELAY_TEST_OWN_NETWORK=1 exec "$@"' sh "$@"
fi
exec "$@"
