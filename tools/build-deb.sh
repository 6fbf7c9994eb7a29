#!/usr/bin/env bash
# Builds the Debian package zanfiro-web-launcher into a folder of the build:
#   tools/build-deb.sh <output folder>
# dpkg-buildpackage writes its results next to the source tree, so the tree
# it builds is a copy of the checkout's own files inside the output folder;
# the checkout and its parent get nothing.
# START_KEYS=<path> (make package START_KEYS=...) puts the owner's public keys
# for start links into the package as /etc/zanfiro/start-keys.pem, and
# ALLOWED_ORIGINS=<path> the owner's list of allowed page origins as
# /etc/zanfiro/allowed-origins.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
tree="$out/zanfiro-web-launcher-$version"

rm -rf "$tree" "$out"/zanfiro-web-launcher_*
mkdir -p "$tree"
# A tree that is a checkout's top, not a copy that lies inside some other
# checkout (as `make release` builds one).
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    # Tracked and new files as they are in the working tree, without the
    # ignored ones (build folders, node_modules).
    (cd "$root" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$root" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
        tar -C "$root" --null -T - -cf - | tar -C "$tree" -xf -
else
    tar -C "$root" --exclude='./build*' --exclude=node_modules -cf - . | tar -C "$tree" -xf -
fi

# Only the ones the command names: never a file left in the checkout.
rm -f "$tree/debian/start-keys.pem" "$tree/debian/allowed-origins.txt" "$tree/debian/zanfiro-web-launcher.maintscript"
if [ -n "${START_KEYS:-}" ]; then
    cp -- "$START_KEYS" "$tree/debian/start-keys.pem"
fi
if [ -n "${ALLOWED_ORIGINS:-}" ]; then
    cp -- "$ALLOWED_ORIGINS" "$tree/debian/allowed-origins.txt"
fi

cd "$tree"
dpkg-buildpackage --no-sign -j2
echo "built: $out/zanfiro-web-launcher_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
