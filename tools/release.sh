#!/usr/bin/env bash
# Builds a release of the checkout's last commit (`make release`):
#   release.sh <release folder>                      unsigned, or signed when
#                                                    CODESIGN_PKCS12 is set
#   release.sh --attach <signatures> <release folder> with a set of detached
#                                                    signatures attached
# The release folder gets the Windows program (stripped) and its debug file,
# the installer, the MSI, the Debian package and its debug symbols, the client's npm
# tarball, BUILDINFO (the commit and the tools that built it), SHA256SUMS
# (and SHA256SUMS.asc with OPENPGP_KEY), the detached Authenticode signatures
# in signatures/, and the build itself in work/ (not part of the release; the
# Windows files as they were before signing are in work/unsigned/).
#
# Every file is made from the commit alone (a `git archive` of it), at the
# commit's time (SOURCE_DATE_EPOCH), in a fresh copy of the release root
# (RELEASE_ROOT, the Debian 12 root that `make release-root` keeps as a
# tarball) with nothing of this machine's environment
# (tools/release-in-root.sh, tools/release-build.sh): the same commit and
# root give the same bytes on any machine, in any folder, at any time.
#
# The release folder changes only when everything succeeded, and all at
# once: the release is built in a staging folder beside it (.<name>.staging,
# on the same file system, so that a rename puts it in place), under a lock
# (.<name>.lock) against a second build into the same folder. A failed or
# interrupted build leaves the release folder and the signatures it was given
# as they were (its own output stays in the staging folder until the next
# start). Files of the release folder that the build does not make are carried
# over; a detached signature (signatures/*.p7s) that the new release would not
# hold with the same bytes refuses the build: it may be the only copy of a
# signature made on another machine.
#
# START_KEYS and ALLOWED_ORIGINS name the owner's key file for start links
# and list of allowed page origins: the packages then carry them as the
# machine's files, the release folder holds them beside the packages
# (start-keys.pem, allowed-origins.txt, in SHA256SUMS), and BUILDINFO records
# their SHA-256. Without them the packages carry neither.
#
# Environment: RELEASE_ROOT, JOBS, CODESIGN_PKCS12, CODESIGN_PASSWORD_FILE,
# CODESIGN_TIMESTAMP_URL, OPENPGP_KEY, START_KEYS, ALLOWED_ORIGINS.
set -euo pipefail

usage() {
    echo "usage: release.sh [--attach <signatures folder>] <release folder>" >&2
    exit 2
}

refuse() {
    echo "release: $*" >&2
    exit 1
}

signatures_from=
if [ "${1:-}" = --attach ]; then
    [ $# -eq 3 ] || usage
    [ -d "$2" ] || refuse "no folder of signatures $2"
    signatures_from=$(cd "$2" && pwd)
    shift 2
fi
[ $# -eq 1 ] && [ -n "$1" ] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
tools="$root/tools"
root_tarball=${RELEASE_ROOT:-}
[ -n "$root_tarball" ] || refuse "RELEASE_ROOT names no release root (make release-root makes one)"
root_tarball=$(realpath -m -- "$root_tarball")

if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
    refuse "$root is not a git checkout with a commit; a release is built from a commit"
fi
commit=$(git -C "$root" rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8 LANGUAGE=
umask 022

# The owner's files: read here, checked line by line in the root.
for name in START_KEYS ALLOWED_ORIGINS; do
    given=${!name:-}
    [ -n "$given" ] || continue
    [ -f "$given" ] && [ -r "$given" ] || refuse "$name: cannot read $given"
    export "$name=$(realpath -- "$given")"
done

changed=$(git -C "$root" status --porcelain --untracked-files=no)
if [ -n "$signatures_from" ]; then
    mode=attach
elif [ -n "${CODESIGN_PKCS12:-}" ]; then
    mode=sign
    for f in "$CODESIGN_PKCS12" "${CODESIGN_PASSWORD_FILE:?CODESIGN_PASSWORD_FILE: the file that holds the password of $CODESIGN_PKCS12}"; do
        [ -r "$f" ] && [ -f "$f" ] || refuse "cannot read $f"
    done
    CODESIGN_PKCS12=$(realpath "$CODESIGN_PKCS12")
    CODESIGN_PASSWORD_FILE=$(realpath "$CODESIGN_PASSWORD_FILE")
    export CODESIGN_PKCS12 CODESIGN_PASSWORD_FILE
    # What gets signed is the commit; an owner with changes not committed
    # may believe they sign those.
    if [ -n "$changed" ]; then
        echo "release: these changes are not committed; a signed release is built from a commit alone:" >&2
        echo "$changed" | sed 's/^/    /' >&2
        refuse "commit them or set them aside (git stash), then sign"
    fi
else
    mode=unsigned
fi

# The release folder, its staging folder, the folder it is renamed to while
# the staging folder takes its place, the mark that such a swap has begun,
# and the lock: all in one parent folder, on one file system.
target=${1%/}
target=${target:-/}
mkdir -p -- "$(dirname -- "$target")"
dest="$(cd -- "$(dirname -- "$target")" && pwd -P)/$(basename -- "$target")"
if [ -d "$dest" ]; then dest=$(cd -- "$dest" && pwd -P); fi
base=$(basename -- "$dest")
parent=$(dirname -- "$dest")
case "$base" in /|.|..) refuse "name the release folder itself, not $1" ;; esac
if [ -e "$dest" ] && [ ! -d "$dest" ]; then
    refuse "$dest is not a folder"
fi
if mountpoint -q -- "$dest"; then
    refuse "$dest is a mount point: a release is built beside its folder and renamed into its place, which a mount point cannot be; name a folder inside it"
fi
staging="$parent/.$base.staging"
rootdir="$parent/.$base.root"
aside="$parent/.$base.old"
swapping="$parent/.$base.swapping"
lock="$parent/.$base.lock"

exec 9>>"$lock"
if ! flock -n 9; then
    refuse "another release build into $dest is running (it holds $lock)"
fi

# Stopped by a signal, the build still runs its EXIT trap.
held=(INT TERM HUP QUIT TSTP)
stop_on_signals() {
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    trap - QUIT TSTP
}
stop_on_signals
# A swap that a kill -9 or a power cut interrupted: the staging folder was
# complete when it began, so it is finished. Then what an earlier failed
# build left goes.
if [ -e "$swapping" ]; then
    trap '' "${held[@]}"
    if [ -e "$staging" ]; then
        if [ -e "$dest" ] && [ ! -e "$aside" ]; then mv -T -- "$dest" "$aside"; fi
        mv -T -- "$staging" "$dest"
    fi
    rm -f -- "$swapping"
    stop_on_signals
    echo "release: an earlier build was interrupted while it put its release in place; $dest now holds that release" >&2
fi
if [ -e "$aside" ] && [ ! -e "$dest" ]; then
    mv -T -- "$aside" "$dest"
fi
rm -rf -- "$aside" "$staging"
rm -rf --one-file-system -- "$rootdir"

version=$(sed -n 's/^project(zanfiroWebLauncher VERSION \([0-9.]*\).*/\1/p' <(git -C "$root" show HEAD:CMakeLists.txt))
[ -n "$version" ] || refuse "no project(... VERSION) in CMakeLists.txt"

exe=zanfiroWebLauncher.exe
installer="zanfiroWebLauncher-$version-setup.exe"
msi="zanfiroWebLauncher-$version.msi"
signed=("$exe" uninstall.exe "$installer" zanfiroWebLauncher-msi-actions.dll "$msi")

if [ "$mode" = attach ]; then
    for f in "${signed[@]}"; do
        [ -f "$signatures_from/$f.p7s" ] || refuse "no signature $signatures_from/$f.p7s"
    done
fi

# The detached signatures that the release folder holds: the new release
# must hold each with the same bytes, or it is not built.
held_signatures=()
if [ -d "$dest/signatures" ]; then
    while IFS= read -r -d '' f; do
        held_signatures+=("${f#"$dest/signatures/"}")
    done < <(find "$dest/signatures" -name '*.p7s' \( -type f -o -type l \) -print0 | sort -z)
fi
keep_them="move $dest/signatures away first, or name another RELEASE_DIR"
for f in "${held_signatures[@]}"; do
    case "$mode" in
    unsigned) refuse "$dest/signatures/$f is a signature that an unsigned release would drop; $keep_them" ;;
    sign)
        for s in "${signed[@]}"; do
            [ "$f" != "$s.p7s" ] || refuse "$dest/signatures/$f would be replaced by a new signature; $keep_them"
        done
        ;;
    attach)
        for s in "${signed[@]}"; do
            if [ "$f" = "$s.p7s" ] && ! cmp -s -- "$dest/signatures/$f" "$signatures_from/$f"; then
                refuse "$dest/signatures/$f is not the $f in $signatures_from, which would replace it; $keep_them"
            fi
        done
        ;;
    esac
done

echo "release of commit $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')) into $dest"
if [ -n "$changed" ]; then
    echo "release: these uncommitted changes are NOT in the release (it is built from the commit):" >&2
    echo "$changed" | sed 's/^/    /' >&2
fi

for name in START_KEYS ALLOWED_ORIGINS; do
    [ -z "${!name:-}" ] || echo "release: $name is ${!name} (in the root: /build/owner/$name)"
done

# The root: made when there is none for this request, else used as it is.
"$tools/release-root.sh" "$root_tarball"

# Everything is written into the staging folder; the release folder is not
# touched until the swap at the end.
out=$staging
mkdir -p "$out/signatures"
if [ "$mode" = attach ]; then
    for f in "${signed[@]}"; do
        cp -- "$signatures_from/$f.p7s" "$out/signatures/"
    done
fi
"$tools/release-in-root.sh" "$root_tarball" "$rootdir" "$root" "$commit" "$mode" "$out"

if [ -n "${OPENPGP_KEY:-}" ]; then
    # Not the lock: an agent that gpg starts outlives this build.
    gpg --batch --yes --local-user "$OPENPGP_KEY" --armor --detach-sign --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS" 9>&-
fi
rmdir "$out/signatures" 2>/dev/null || true

# What the release folder holds and this build does not make stays (notes,
# the owner's own files); work/ is the build's own.
carry_over() { # <old folder> <new folder>
    local entry
    for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        local name=${entry##*/}
        # The owner's files belong to the build that was given them.
        if [ "$1" = "$dest" ] && { [ "$name" = work ] || [ "$name" = start-keys.pem ] ||
            [ "$name" = allowed-origins.txt ]; }; then
            continue
        elif [ ! -e "$2/$name" ] && [ ! -L "$2/$name" ]; then
            cp -a -- "$entry" "$2/$name"
        elif [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$2/$name" ] && [ ! -L "$2/$name" ]; then
            carry_over "$entry" "$2/$name"
        fi
    done
}
if [ -d "$dest" ]; then
    carry_over "$dest" "$out"
fi
for f in "${held_signatures[@]}"; do
    cmp -s -- "$dest/signatures/$f" "$out/signatures/$f" ||
        refuse "the new release would not hold $dest/signatures/$f as it is; $keep_them (the new release is in $out)"
done

# The swap: signals are held off from its first rename to its last, and a
# swap that something stronger ended is finished at the next start.
trap '' "${held[@]}"
: >"$swapping"
if [ -e "$dest" ]; then mv -T -- "$dest" "$aside"; fi
mv -T -- "$staging" "$dest"
rm -f -- "$swapping"
stop_on_signals
rm -rf -- "$aside"
out=$dest

printf '\n== %s\n' "Release of $commit in $out"
while read -r sum name; do
    printf '%s  %-44s %9d bytes\n' "$sum" "$name" "$(stat -c %s "$out/$name")"
done <"$out/SHA256SUMS"
if [ -n "${START_KEYS:-}" ]; then
    echo "Start links: the owner's keys from $START_KEYS, as start-keys.pem in the packages and beside them"
else
    echo "Start links: no START_KEYS given: the packages carry no key, and every start link is refused until a key file is placed"
fi
if [ -n "${ALLOWED_ORIGINS:-}" ]; then
    echo "Allowed origins: the owner's list from $ALLOWED_ORIGINS, as the machine-wide allowed-origins.txt in the packages and beside them"
else
    echo "Allowed origins: no ALLOWED_ORIGINS given: no machine-wide list; each user's own list decides, and without one every page is allowed"
fi
case "$mode" in
sign) echo "Signed with $CODESIGN_PKCS12 (Authenticode, SHA-256): ${signed[*]}; detached signatures in $out/signatures/" ;;
attach) echo "Signatures from $signatures_from attached to ${signed[*]} (copied to $out/signatures/)" ;;
unsigned) echo "NOT SIGNED: no CODESIGN_PKCS12 given; Windows warns whoever runs $installer or $msi" ;;
esac
if [ -n "${OPENPGP_KEY:-}" ]; then
    echo "SHA256SUMS signed with OpenPGP key $OPENPGP_KEY: $out/SHA256SUMS.asc"
else
    echo "SHA256SUMS not signed: no OPENPGP_KEY given"
fi
