#!/usr/bin/env bash
# The Debian 12 root that releases are built in (`make release-root`), kept
# as a tarball:
#   release-root.sh <tarball>
#       makes it with mmdebstrap (amd64; bookworm main, bookworm-updates and
#       bookworm-security) with what `tools/install-deps.sh --release --list`
#       names, unless <tarball> is there and was made for the same request
#       (<tarball>.request: the archives, the package list and this script).
#   release-root.sh --versions <BUILDINFO> <tarball>
#       the same with exactly the package versions that a release's BUILDINFO
#       records (`make verify-release`).
# The archives are RELEASE_ARCHIVE="<Debian archive> [<security archive>]"
# when it is set (the security archive follows from Debian's layout when it
# is left out: .../debian/... becomes .../debian-security/...), else the
# ones this machine's apt sources name for bookworm and bookworm-security.
# Runs as root (mmdebstrap's root mode). Prints the root's size and the time
# it took. <tarball>.packages lists the root's packages as BUILDINFO does.
set -euo pipefail

usage() {
    echo "usage: release-root.sh [--versions <BUILDINFO>] <tarball>" >&2
    exit 2
}
refuse() {
    echo "release-root: $*" >&2
    exit 1
}

versions=
if [ "${1:-}" = --versions ]; then
    [ $# -eq 3 ] || usage
    [ -r "$2" ] || refuse "cannot read $2"
    versions=$2
    shift 2
fi
[ $# -eq 1 ] && [ -n "$1" ] || usage
tarball=$1
tools=$(cd "$(dirname "$0")" && pwd)
suite=bookworm
arch=amd64
# The user the build runs as, in the root: the same in every root.
builder_uid=1000

[ "$(id -u)" -eq 0 ] || refuse "making the root needs root (mmdebstrap's root mode)"
command -v mmdebstrap >/dev/null || refuse "mmdebstrap is missing (tools/install-deps.sh --release-root installs it)"

if [ -n "${RELEASE_ARCHIVE:-}" ]; then
    read -r debian security _ <<<"$RELEASE_ARCHIVE"
    if [ -z "${security:-}" ]; then
        case "$debian" in
        */debian/*) security=${debian/\/debian\//\/debian-security\/} ;;
        */debian | */debian/) security="${debian%/}-security" ;;
        *) refuse "RELEASE_ARCHIVE=$RELEASE_ARCHIVE: name the security archive too (\"<Debian archive> <security archive>\")" ;;
        esac
    fi
else
    debian=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' | awk -v s="$suite" '$1 == s { print $2; exit }')
    security=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' | awk -v s="$suite-security" '$1 == s { print $2; exit }')
    [ -n "$debian" ] || refuse "this machine's apt sources name no archive for $suite; set RELEASE_ARCHIVE"
    [ -n "$security" ] || refuse "this machine's apt sources name no archive for $suite-security; set RELEASE_ARCHIVE"
fi
debian=${debian%/}
security=${security%/}

mapfile -t packages < <("$tools/install-deps.sh" --release --list)
[ ${#packages[@]} -gt 0 ] || refuse "tools/install-deps.sh --release --list names no package"
if [ -n "$versions" ]; then
    # Every package of the recorded root, at its recorded version.
    mapfile -t packages < <(sed -n 's/^package \([^ =]*\)=\(.*\)$/\1=\2/p' "$versions")
    [ ${#packages[@]} -gt 0 ] || refuse "$versions records no package (lines \"package <name>=<version>\")"
fi

request=$(
    echo "suite $suite"
    echo "architecture $arch"
    echo "archive $debian"
    echo "security $security"
    printf 'package %s\n' "${packages[@]}"
    echo "script $(sha256sum <"$0" | cut -d' ' -f1)"
)
if [ -f "$tarball" ] && [ -f "$tarball.request" ] && [ "$(cat "$tarball.request")" = "$request" ]; then
    echo "release root: $tarball is there, made for the same archives and packages ($(du -m "$tarball" | cut -f1) MB)"
    exit 0
fi

mkdir -p "$(dirname "$tarball")"
new="$tarball.new.tar"
trap 'rm -f "$new" "$new.packages"' EXIT
started=$(date +%s)
options=()
# A snapshot's Release files are past their Valid-Until date.
[ -z "${RELEASE_ARCHIVE:-}" ] || options+=(--aptopt='Acquire::Check-Valid-Until "false"')
# The root's packages, as BUILDINFO lists them (tools/release-build.sh).
list_packages="chroot \"\$1\" dpkg-query -W -f='\${db:Status-Abbrev} \${binary:Package}=\${Version}\\n' | sed -n 's/^ii  *\\(.*\\)\$/package \\1/p' | LC_ALL=C sort >$(printf %q "$new.packages")"
echo "release root: mmdebstrap $suite $arch from $debian and $security, with ${#packages[@]} packages"
mmdebstrap --mode=root --variant=apt --architectures="$arch" --format=tar \
    "${options[@]}" \
    --include="$(IFS=,; echo "${packages[*]}")" \
    --customize-hook="chroot \"\$1\" useradd --uid $builder_uid --user-group --create-home --home-dir /build builder" \
    --customize-hook='chroot "$1" apt-get clean' \
    --customize-hook="$list_packages" \
    "$suite" "$new" \
    "deb $debian $suite main" "deb $debian $suite-updates main" "deb $security $suite-security main"
mv -f "$new.packages" "$tarball.packages"
mv -f "$new" "$tarball"
printf '%s\n' "$request" >"$tarball.request"
echo "release root: $tarball, $(du -m "$tarball" | cut -f1) MB, made in $(($(date +%s) - started)) s"
