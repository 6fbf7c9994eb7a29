#!/bin/sh
# Runs a command in a network and mount namespace of its own, for WebKit: it
# resolves host names only through the system's resolver, so the public test
# host needs an /etc/hosts of its own (bind-mounted here, seen by nobody
# else), and glibc finds no IPv4 address to resolve to while loopback holds
# only 127.0.0.1, hence 127.0.0.2. The port 5560 of this namespace is free
# whatever runs on the machine's own. Needs root, or user namespaces.
set -eu

if [ "${ZWL_IN_PRIVATE_NETWORK:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    ZWL_IN_PRIVATE_NETWORK=1 exec unshare --net --mount "$0" "$@"
  fi
  ZWL_IN_PRIVATE_NETWORK=1 exec unshare --map-root-user --net --mount "$0" "$@"
fi

ip link set lo up
ip addr add 127.0.0.2/8 dev lo
# A /tmp of our own: what the run leaves there (the hosts file, Xvfb's
# socket and lock, the throw-away homes) goes with the namespace, even when
# the run is killed.
mount -t tmpfs -o mode=1777 zwl-tmp /tmp
printf '127.0.0.1 localhost public.test\n::1 localhost ip6-localhost\n' >/tmp/hosts
mount --bind /tmp/hosts /etc/hosts
exec "$@"
