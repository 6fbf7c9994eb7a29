#!/bin/sh
# Runs a command in a network namespace of its own, with loopback up and
# nothing else: its 127.0.0.1:5560 is free whatever else runs on the machine,
# and whatever serves there is seen by nobody outside. A Wine program started
# inside starts its prefix's wineserver inside, so the sockets it makes live
# here too. Needs root (CTest uses it only when configure found that it works:
# tests/own_network.cmake).
#   own_network.sh <command> [<argument>...]
set -eu
if ! unshare --net true 2>/dev/null; then
  echo "own_network.sh: no network namespace of its own here (unshare --net failed; it needs root)." >&2
  echo "Configure with -DZWL_OWN_NETWORK=OFF to run the tests that need port 5560 one at a time instead." >&2
  exit 1
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own_network "$@"
