#!/usr/bin/env bash
# Builds a release of the checkout's last commit (`make release`):
#   release.sh <release folder>                      unsigned, or signed when
#                                                    CODESIGN_PKCS12 is set
#   release.sh --attach <signatures> <release folder> with a set of detached
#                                                    signatures attached
# The release folder gets the Windows program (stripped) and its debug file,
# the installer, the Debian package and its debug symbols, the client's npm
# tarball, BUILDINFO (the commit and the tools that built it), SHA256SUMS
# (and SHA256SUMS.asc with OPENPGP_KEY), the detached Authenticode signatures
# in signatures/, and the build itself in work/ (not part of the release; the
# Windows files as they were before signing are in work/unsigned/).
#
# Every file is made from the commit alone (a `git archive` of it, built in
# work/), at the commit's time (SOURCE_DATE_EPOCH), with a fixed time zone,
# locale and umask, and without the folder it is built in: the same commit
# gives the same bytes in any folder, at any time.
#
# Environment: JOBS, CODESIGN_PKCS12, CODESIGN_PASSWORD_FILE,
# CODESIGN_TIMESTAMP_URL, OPENPGP_KEY.
set -euo pipefail

usage() {
    echo "usage: release.sh [--attach <signatures folder>] <release folder>" >&2
    exit 2
}

signatures_from=
if [ "${1:-}" = --attach ]; then
    [ $# -eq 3 ] || usage
    signatures_from=$(cd "$2" && pwd)
    shift 2
fi
[ $# -eq 1 ] || usage

# A failing step shows the end of its output; the whole of it stays in work/.
quietly() { # <log> <command> [<argument>...]
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "release: failed: $*" >&2
        echo "release: its whole output is in $log" >&2
        exit 1
    fi
}

root=$(cd "$(dirname "$0")/.." && pwd)
tools="$root/tools"
jobs=${JOBS:-2}

if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
    echo "release: $root is not a git checkout with a commit; a release is built from a commit" >&2
    exit 1
fi
commit=$(git -C "$root" rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8 LANGUAGE=
umask 022

if [ -n "$signatures_from" ]; then
    mode=attach
elif [ -n "${CODESIGN_PKCS12:-}" ]; then
    mode=sign
    for f in "$CODESIGN_PKCS12" "${CODESIGN_PASSWORD_FILE:?CODESIGN_PASSWORD_FILE: the file that holds the password of $CODESIGN_PKCS12}"; do
        [ -r "$f" ] || { echo "release: cannot read $f" >&2; exit 1; }
    done
    CODESIGN_PKCS12=$(realpath "$CODESIGN_PKCS12")
    CODESIGN_PASSWORD_FILE=$(realpath "$CODESIGN_PASSWORD_FILE")
    export CODESIGN_PKCS12 CODESIGN_PASSWORD_FILE
else
    mode=unsigned
fi

mkdir -p "$1"
out=$(cd "$1" && pwd)
work="$out/work"
src="$work/src"
version=$(sed -n 's/^project(zanfiroWebLauncher VERSION \([0-9.]*\).*/\1/p' <(git -C "$root" show HEAD:CMakeLists.txt))
[ -n "$version" ] || { echo "release: no project(... VERSION) in CMakeLists.txt" >&2; exit 1; }

exe=zanfiroWebLauncher.exe
installer="zanfiroWebLauncher-$version-setup.exe"
deb_arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="zanfiro-web-launcher_${version}_$deb_arch.deb"
dbgsym="zanfiro-web-launcher-dbgsym_${version}_$deb_arch.deb"
npm_package=$(sed -n 's/^ *"name": "\(.*\)",$/\1/p' <(git -C "$root" show HEAD:client/package.json) | head -n 1)
tarball="$npm_package-$version.tgz"
artefacts=("$exe" "$exe.debug" "$installer" "$deb" "$dbgsym" "$tarball" BUILDINFO)
signed=("$exe" uninstall.exe "$installer")

# The signatures to attach are read before anything goes: they may lie in
# the release folder's own signatures/.
if [ "$mode" = attach ]; then
    signatures_in=$(mktemp -d)
    trap 'rm -rf "$signatures_in"' EXIT
    for f in "${signed[@]}"; do
        cp "$signatures_from/$f.p7s" "$signatures_in/" ||
            { echo "release: no signature $signatures_from/$f.p7s" >&2; exit 1; }
    done
fi

echo "release of commit $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')) into $out"
changed=$(git -C "$root" status --porcelain --untracked-files=no)
if [ -n "$changed" ]; then
    echo "release: these uncommitted changes are NOT in the release (it is built from the commit):" >&2
    echo "$changed" | sed 's/^/    /' >&2
fi

# Only what this script writes goes: the folder may hold other things.
for f in "${artefacts[@]}"; do rm -f "$out/$f"; done
rm -rf "$work" "$out/signatures" "$out/SHA256SUMS" "$out/SHA256SUMS.asc"
mkdir -p "$src" "$work/unsigned" "$out/signatures"

# The commit's tree, with git's modes (0644 and 0755) and the commit's time
# as every file's time; nothing of the working tree.
git -C "$root" -c tar.umask=022 archive --format=tar "$commit" | tar -C "$src" -xf - --no-same-owner

step() { printf '\n== %s\n' "$*"; }

# The Windows program: the build folder lies inside the source tree, whose
# path every object would name; the debug information names
# /usr/src/zanfiroWebLauncher-<version> instead.
step "Windows program"
win="$src/build-win"
prefix_map="-ffile-prefix-map=$src=/usr/src/zanfiroWebLauncher-$version"
quietly "$work/cmake-win.log" cmake -S "$src" -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZWL_TESTS=OFF "-DCMAKE_C_FLAGS=$prefix_map" "-DCMAKE_CXX_FLAGS=$prefix_map"
quietly "$work/build-win.log" cmake --build "$win" --target zanfiroWebLauncher -j "$jobs"

# Shipped stripped; the debug information goes beside it, found again through
# the program's GNU debug link (its file name and CRC).
objcopy=x86_64-w64-mingw32-objcopy
$objcopy --only-keep-debug "$win/$exe" "$out/$exe.debug"
$objcopy --strip-all --add-gnu-debuglink="$out/$exe.debug" "$win/$exe" "$work/$exe"
cp "$work/$exe" "$work/unsigned/"

authenticode() { # <sign|attach> <file> <description>
    local name
    name=$(basename "$2")
    case "$1" in
    sign) "$tools/authenticode.sh" sign "$out/signatures/$name.p7s" "$2" "$3" ;;
    attach)
        cp "$signatures_in/$name.p7s" "$out/signatures/$name.p7s"
        "$tools/authenticode.sh" attach "$out/signatures/$name.p7s" "$2"
        ;;
    esac
}

if [ "$mode" != unsigned ]; then
    authenticode "$mode" "$work/$exe" "zanfiro web launcher"
fi
cp "$work/$exe" "$out/$exe"

# The installer stores each file's time: the commit's. makensis hands the
# uninstaller to a hook before it goes in: signed (or its signature
# attached) there, and kept in work/ for checking.
step "Windows installer"
touch -d "@$SOURCE_DATE_EPOCH" "$work/$exe"
hook="$work/uninstaller-hook.sh"
{
    echo '#!/bin/sh'
    echo 'set -e'
    printf 'cp "$1" "%s"\n' "$work/unsigned/uninstall.exe"
    case "$mode" in
    sign) printf '"%s" sign "%s" "$1" "zanfiro web launcher uninstaller"\n' "$tools/authenticode.sh" "$out/signatures/uninstall.exe.p7s" ;;
    attach)
        cp "$signatures_in/uninstall.exe.p7s" "$out/signatures/uninstall.exe.p7s"
        printf '"%s" attach "%s" "$1"\n' "$tools/authenticode.sh" "$out/signatures/uninstall.exe.p7s"
        ;;
    esac
    printf 'cp "$1" "%s"\n' "$work/uninstall.exe"
} >"$hook"
chmod +x "$hook"
makensis -V2 -WX "-DVERSION=$version" "-DPROGRAM=$work/$exe" "-DOUTFILE=$work/$installer" \
    "-DUNINSTALLER_FINALIZE=$hook" "$src/packaging/windows/zanfiroWebLauncher.nsi"
cp "$work/$installer" "$work/unsigned/"
if [ "$mode" != unsigned ]; then
    authenticode "$mode" "$work/$installer" "zanfiro web launcher setup"
fi
cp "$work/$installer" "$out/$installer"

# debhelper takes its time stamps from SOURCE_DATE_EPOCH and maps the build
# path away itself.
step "Debian package"
quietly "$work/deb.log" "$src/tools/build-deb.sh" "$work/deb"
cp "$work/deb/$deb" "$work/deb/$dbgsym" "$out/"

# npm writes a fixed time and the files' own modes (git's, above) into its
# tarball.
step "npm tarball"
quietly "$work/npm.log" sh -c 'cd "$1" && npm pack --pack-destination "$2"' npm-pack "$src/client" "$work"
cp "$work/$tarball" "$out/$tarball"

# The tools decide the bytes as much as the sources: whoever checks a release
# rebuilds with these.
{
    echo "commit $commit"
    echo "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"
    echo "debian $(cat /etc/debian_version)"
    packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime binutils-mingw-w64-x86-64
        mingw-w64-x86-64-dev nsis nsis-common cmake make g++ g++-12 libstdc++-12-dev binutils libc6-dev
        dpkg-dev debhelper scdoc nodejs)
    [ "$mode" = unsigned ] || packages+=(osslsigncode)
    for p in $(printf '%s\n' "${packages[@]}" | sort); do
        dpkg-query -W -f='${Package} ${Version}\n' "$p" 2>/dev/null || echo "$p not installed"
    done
    echo "node $(node --version)"
    echo "npm $(npm --version)"
} >"$out/BUILDINFO"

(cd "$out" && sha256sum "${artefacts[@]}" >SHA256SUMS)
if [ -n "${OPENPGP_KEY:-}" ]; then
    gpg --batch --yes --local-user "$OPENPGP_KEY" --armor --detach-sign --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
fi
rmdir "$out/signatures" 2>/dev/null || true

step "Release of $commit in $out"
while read -r sum name; do
    printf '%s  %-44s %9d bytes\n' "$sum" "$name" "$(stat -c %s "$out/$name")"
done <"$out/SHA256SUMS"
case "$mode" in
sign) echo "Signed with $CODESIGN_PKCS12 (Authenticode, SHA-256): $exe, uninstall.exe and $installer; detached signatures in $out/signatures/" ;;
attach) echo "Signatures from $signatures_from attached to $exe, uninstall.exe and $installer (copied to $out/signatures/)" ;;
unsigned) echo "NOT SIGNED: no CODESIGN_PKCS12 given; Windows warns whoever runs $installer" ;;
esac
if [ -n "${OPENPGP_KEY:-}" ]; then
    echo "SHA256SUMS signed with OpenPGP key $OPENPGP_KEY: $out/SHA256SUMS.asc"
else
    echo "SHA256SUMS not signed: no OPENPGP_KEY given"
fi
