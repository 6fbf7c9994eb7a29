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
# the run is killed. The checkout, its build and the launcher under test may
# lie below /tmp themselves (a CI clone): the new /tmp is made ready on /mnt
# first, each such folder bound into it, and then moved over /tmp.
mount -t tmpfs -o mode=1777 zwl-tmp /mnt
for path in "$PWD" "${ZWL_BINARY:-}" "${ZWL_FAKE_PROGRAM:-}" "${ZWL_BROWSER_ARTIFACTS:-}"; do
  case "$path" in
    /tmp/?*)
      top=${path#/tmp/}
      top=${top%%/*}
      if [ ! -e "/mnt/$top" ] && [ -d "/tmp/$top" ]; then
        mkdir "/mnt/$top"
        mount --bind "/tmp/$top" "/mnt/$top"
      fi
      ;;
  esac
done
mount --move /mnt /tmp
printf '127.0.0.1 localhost public.test\n::1 localhost ip6-localhost\n' >/tmp/hosts
mount --bind /tmp/hosts /etc/hosts
exec "$@"
