#!/bin/sh
# Runs a command in a network and mount namespace of its own, for WebKit: it
# resolves host names only through the system's resolver, so the public test
# host needs an /etc/hosts of its own (bind-mounted here, seen by nobody
# else), and glibc finds no IPv4 address to resolve to while loopback holds
# only 127.0.0.1, hence 127.0.0.2. The port 5560 of this namespace is free
# whatever runs on the machine's own. Needs root, or user namespaces.
# With ZWL_PRIVATE_ETC=1, /etc is an overlay of the machine's that only this
# namespace sees and that goes with it (the start-link tests place browser
# policies there), and every process started inside ends with the run.
set -eu

if [ "${ZWL_IN_PRIVATE_NETWORK:-}" != 1 ]; then
  # With a private /etc also a process namespace: what the browser starts
  # through a URL scheme is no child of the test's, and ends with it here.
  pids=
  if [ "${ZWL_PRIVATE_ETC:-}" = 1 ]; then pids="--pid --fork --kill-child --mount-proc"; fi
  if [ "$(id -u)" -eq 0 ]; then
    ZWL_IN_PRIVATE_NETWORK=1 exec unshare --net --mount $pids "$0" "$@"
  fi
  ZWL_IN_PRIVATE_NETWORK=1 exec unshare --map-root-user --net --mount $pids "$0" "$@"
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
if [ "${ZWL_PRIVATE_ETC:-}" = 1 ]; then
  mkdir /tmp/etc-upper /tmp/etc-work
  mount -t overlay zwl-etc -o lowerdir=/etc,upperdir=/tmp/etc-upper,workdir=/tmp/etc-work /etc
fi
printf '127.0.0.1 localhost public.test\n::1 localhost ip6-localhost\n' >/tmp/hosts
mount --bind /tmp/hosts /etc/hosts
if [ "${ZWL_PRIVATE_ETC:-}" = 1 ]; then
  # This shell is the namespace's first process: it stays, since the first
  # one gets no signal it has not asked for (xvfb-run waits for one).
  "$@"
  exit
fi
exec "$@"
