#!/usr/bin/env bash
# Checks a release as a stranger would (`make verify-release RELEASE=<folder>`):
#   verify-release.sh <release folder>
# Makes a release root with exactly the package versions that the release's
# BUILDINFO records (tools/release-root.sh --versions; the archive is
# RELEASE_ARCHIVE, say Debian's snapshot archive of the release's date, else
# this machine's apt sources), rebuilds the release's commit there
# (tools/release-in-root.sh) and compares every file that SHA256SUMS names
# with the rebuild's, byte for byte. A signed release (the detached
# signatures in its signatures/) is rebuilt with those signatures attached,
# so its signed files are compared as they are. A release built with the
# owner's files (BUILDINFO's "configured" lines) is rebuilt with the ones
# its folder holds, each first held to the SHA-256 that BUILDINFO records.
# Names every file that differs, and shows how with diffoscope when that is
# installed.
# The commit must be in this checkout (git fetch the release's tag first).
# Environment: RELEASE_ROOT (beside which the checking root is kept), JOBS.
set -euo pipefail

refuse() {
    echo "verify-release: $*" >&2
    exit 1
}
[ $# -eq 1 ] && [ -n "$1" ] || {
    echo "usage: verify-release.sh <release folder>" >&2
    exit 2
}
[ -d "$1" ] || refuse "no release folder $1"
release=$(cd -- "$1" && pwd -P)
checkout=$(cd "$(dirname "$0")/.." && pwd)
tools="$checkout/tools"
for f in BUILDINFO SHA256SUMS; do
    [ -f "$release/$f" ] || refuse "$release holds no $f: it is not a release folder"
done
commit=$(sed -n 's/^commit \([0-9a-f]\{40\}\)$/\1/p' "$release/BUILDINFO")
[ -n "$commit" ] || refuse "$release/BUILDINFO names no commit"
git -C "$checkout" cat-file -e "$commit^{commit}" 2>/dev/null ||
    refuse "commit $commit is not in $checkout: fetch the release's tag first"
if ! (cd "$release" && sha256sum --check --strict --quiet SHA256SUMS) >&2; then
    refuse "the files of $release do not match its SHA256SUMS"
fi

# The owner's files it was built with: each the very file BUILDINFO names.
unset START_KEYS ALLOWED_ORIGINS
while read -r _ file recorded; do
    case $file in
    start-keys.pem) variable=START_KEYS ;;
    allowed-origins.txt) variable=ALLOWED_ORIGINS ;;
    *) refuse "$release/BUILDINFO names an owner's file this checkout does not know: $file" ;;
    esac
    [ -f "$release/$file" ] || refuse "$release holds no $file, which BUILDINFO says the release was built with"
    held=$(sha256sum <"$release/$file" | cut -c1-64)
    [ "$held" = "$recorded" ] ||
        refuse "$file is not the file this release was built with: it holds SHA-256 $held, BUILDINFO records $recorded"
    export "$variable=$release/$file"
    echo "verify-release: rebuilding with the release's $file (SHA-256 $held, as BUILDINFO records)"
done < <(grep '^configured ' "$release/BUILDINFO" || true)

mode=unsigned
signatures=()
if [ -d "$release/signatures" ]; then
    mapfile -t signatures < <(cd "$release/signatures" && ls -- *.p7s 2>/dev/null)
    [ ${#signatures[@]} -eq 0 ] || mode=attach
fi

parent=$(dirname -- "$release")
base=$(basename -- "$release")
rebuild="$parent/.$base.verify"
rootdir="$parent/.$base.verify-root"
kept=$(realpath -m -- "${RELEASE_ROOT:-$checkout/build-release-root/bookworm-amd64.tar}")

echo "verify-release: $release, commit $commit, rebuilt in a root with the versions its BUILDINFO records"
# The root this machine keeps serves when it holds exactly those packages;
# else one is made with them.
if [ -f "$kept" ] && [ -f "$kept.packages" ] && [ "$(cat "$kept.packages")" = "$(grep '^package ' "$release/BUILDINFO")" ]; then
    root_tarball=$kept
    echo "verify-release: $kept holds exactly the packages that BUILDINFO records"
else
    root_tarball="$(dirname -- "$kept")/verify-root.tar"
    "$tools/release-root.sh" --versions "$release/BUILDINFO" "$root_tarball"
fi
rm -rf -- "$rebuild"
mkdir -p -- "$rebuild/signatures"
for f in "${signatures[@]}"; do
    cp -- "$release/signatures/$f" "$rebuild/signatures/"
done
"$tools/release-in-root.sh" "$root_tarball" "$rootdir" "$checkout" "$commit" "$mode" "$rebuild"

differing=()
while read -r _ name; do
    name=${name#\*}
    if ! cmp -s -- "$release/$name" "$rebuild/$name"; then
        differing+=("$name")
    fi
done <"$release/SHA256SUMS"
if [ ${#differing[@]} -eq 0 ] && cmp -s -- "$release/SHA256SUMS" "$rebuild/SHA256SUMS"; then
    rm -rf -- "$rebuild"
    echo "verify-release: every file of $release/SHA256SUMS is the rebuild's, byte for byte ($mode)"
    exit 0
fi
for name in "${differing[@]}"; do
    echo "verify-release: $name differs from the rebuild's" >&2
    if command -v diffoscope >/dev/null; then
        timeout 600 diffoscope --no-progress -- "$release/$name" "$rebuild/$name" >&2 || true
    fi
done
[ ${#differing[@]} -ne 0 ] || echo "verify-release: SHA256SUMS differs from the rebuild's" >&2
echo "verify-release: the rebuild stays in $rebuild" >&2
exit 1
