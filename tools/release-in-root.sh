#!/usr/bin/env bash
# Builds a release of a commit in a fresh copy of the release root, the way
# Debian's builders do (tools/release.sh and tools/verify-release.sh run it):
#   release-in-root.sh <root tarball> <root folder> <checkout> <commit> <unsigned|sign|attach> <output folder>
# <root folder> (beside the release, on the same file system) gets the copy
# of the root and goes when the build ends. Inside it the build runs with
# its own mount, PID and UTS namespaces (host name "release"), as the user
# builder (uid 1000), in /build/src, with `env -i` and only PATH, HOME, USER,
# LOGNAME, LANG, LC_ALL, TZ, JOBS, SOURCE_DATE_EPOCH, RELEASE_COMMIT (and,
# when signing, CODESIGN_PKCS12, CODESIGN_PASSWORD_FILE and
# CODESIGN_TIMESTAMP_URL; START_KEYS and ALLOWED_ORIGINS when given). The
# sources are `git archive` of the commit, with no git configuration of the
# user's. When signing, the key file and the password file are copied into a
# tmpfs of the build's own mount namespace, readable by the build's user
# alone: they may stay as every guide makes them (mode 0600, the owner's),
# and whatever ends the build, the tmpfs goes with the namespace; nothing of
# them is ever written to a disk. The owner's files (START_KEYS,
# ALLOWED_ORIGINS: public, and shipped) are copied into the root.
# attach: <output folder>/signatures/ holds the detached signatures.
# The files of the release go into <output folder> (tools/release-build.sh).
set -euo pipefail

refuse() {
    echo "release: $*" >&2
    exit 1
}
[ $# -eq 6 ] || {
    echo "usage: release-in-root.sh <root tarball> <root folder> <checkout> <commit> <unsigned|sign|attach> <output folder>" >&2
    exit 2
}
tarball=$1
rootdir=$2
checkout=$3
commit=$4
mode=$5
out=$6
builder=1000

[ "$(id -u)" -eq 0 ] || refuse "a release is built in a root of its own, which needs root (namespaces, chroot)"
[ -f "$tarball" ] || refuse "no release root $tarball: make release-root makes it"

# Mounts live in the build's own mount namespace and end with it; never
# into anything still mounted below the folder.
remove_root() {
    if [ -e "$rootdir" ]; then
        if grep -qF " $rootdir/" /proc/self/mountinfo 2>/dev/null; then
            refuse "something is still mounted below $rootdir; it stays"
        fi
        rm -rf --one-file-system -- "$rootdir"
    fi
}
remove_root
trap remove_root EXIT
mkdir -p -- "$rootdir"
tar -C "$rootdir" -xf "$tarball"
install -d -o "$builder" -g "$builder" "$rootdir/build/src" "$rootdir/build/work" "$rootdir/build/out"

# The commit's tree with git's modes and the commit's time; no git
# configuration but the repository's own (no core.autocrlf, no attributes
# file of the user's).
env -u GIT_DIR -u GIT_WORK_TREE -u GIT_CONFIG_PARAMETERS -u GIT_CONFIG_COUNT \
    GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent \
    git -C "$checkout" -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null -c tar.umask=022 \
    archive --format=tar "$commit" | tar -C "$rootdir/build/src" -xf - --no-same-owner
chown -R "$builder:$builder" "$rootdir/build/src"
if [ "$mode" = attach ]; then
    install -d -o "$builder" -g "$builder" "$rootdir/build/out/signatures"
    install -o "$builder" -g "$builder" -m 0644 "$out/signatures/"*.p7s "$rootdir/build/out/signatures/"
fi

source_date_epoch=$(git -C "$checkout" log -1 --format=%ct "$commit")
environment=(PATH=/usr/local/bin:/usr/bin:/bin HOME=/build USER=builder LOGNAME=builder LANG=C.UTF-8 LC_ALL=C.UTF-8
    TZ=UTC "JOBS=${JOBS:-2}" "SOURCE_DATE_EPOCH=$source_date_epoch" "RELEASE_COMMIT=$commit")
for name in START_KEYS ALLOWED_ORIGINS; do
    given=${!name:-}
    [ -n "$given" ] || continue
    install -d -o "$builder" -g "$builder" "$rootdir/build/owner"
    install -o "$builder" -g "$builder" -m 0644 -- "$given" "$rootdir/build/owner/$name"
    environment+=("$name=/build/owner/$name")
done
binds=()
secrets=()
if [ "$mode" = sign ]; then
    mkdir -p "$rootdir/run/codesign"
    secrets=("$CODESIGN_PKCS12" "$CODESIGN_PASSWORD_FILE")
    environment+=(CODESIGN_PKCS12=/run/codesign/key.p12 CODESIGN_PASSWORD_FILE=/run/codesign/password)
    if [ -n "${CODESIGN_TIMESTAMP_URL:-}" ]; then
        environment+=("CODESIGN_TIMESTAMP_URL=$CODESIGN_TIMESTAMP_URL")
        # The time-stamp server's name is looked up the host's way.
        [ ! -f /etc/resolv.conf ] || binds+=(/etc/resolv.conf /etc/resolv.conf)
    fi
fi

# In the namespaces, before the root is entered: the host name, the few
# device files a build uses, the read-only binds, and the signing key with
# its password in a tmpfs of this mount namespace alone.
inside='
set -e
root=$1
shift
hostname release
for device in null zero full random urandom; do
    [ -e "$root/dev/$device" ] || touch "$root/dev/$device"
    mount --bind "/dev/$device" "$root/dev/$device"
done
while [ "$1" != -- ]; do
    [ -e "$root$2" ] || touch "$root$2"
    mount --bind "$1" "$root$2"
    mount -o remount,bind,ro "$root$2"
    shift 2
done
shift
if [ "$1" != -- ]; then
    mount -t tmpfs -o mode=0700,uid=1000,gid=1000,size=4m,nosuid,nodev,noexec zwl-codesign "$root/run/codesign"
    install -o 1000 -g 1000 -m 0400 -- "$1" "$root/run/codesign/key.p12"
    install -o 1000 -g 1000 -m 0400 -- "$2" "$root/run/codesign/password"
    shift 2
fi
shift
# A caller under faketime (the release test, a day later) hands LD_PRELOAD on;
# the root holds libfaketime too (msi.sh), which would then load inside and
# fail without /dev/shm. The build takes its times from SOURCE_DATE_EPOCH.
exec env -u LD_PRELOAD chroot --userspec=1000:1000 --groups=1000 "$root" "$@"
'
status=0
unshare --mount --uts --pid --fork --kill-child --mount-proc="$rootdir/proc" -- \
    /bin/sh -c "$inside" release-root "$rootdir" "${binds[@]}" -- "${secrets[@]}" -- \
    /usr/bin/env -i "${environment[@]}" /bin/bash /build/src/tools/release-build.sh \
    "$mode" /build/src /build/work /build/out || status=$?

# What the build made, its logs in work/ included, whether it succeeded or not.
cp -r --preserve=mode,timestamps "$rootdir/build/out/." "$out/"
exit "$status"
