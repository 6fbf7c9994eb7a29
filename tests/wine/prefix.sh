#!/bin/sh
# Makes (create) or removes (remove) the Wine prefix of one test run; remove
# takes the copies that own_prefix.sh made of it too.
#   prefix.sh create|remove <prefix folder> [<wine command>]
set -eu
action=$1
WINEPREFIX=$2
wine=${3:-wine}
export WINEPREFIX
export WINEDEBUG=-all
# Nothing of the real user's: no menu entries, no links into their home.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
export HOME="$WINEPREFIX.home"
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

# The copies own_prefix.sh made of this prefix, which a killed test left.
remove_copies() {
    for copy in "$WINEPREFIX".copies/*/prefix; do
        if [ -d "$copy" ]; then sh "$0" remove "$copy" "$wine"; fi
    done
    rm -rf "$WINEPREFIX.copies"
}

case "$action" in
create)
    remove_copies
    if [ -e "$WINEPREFIX" ]; then
        "$wineserver" -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    fi
    rm -rf "$HOME"
    mkdir -p "$HOME" "$WINEPREFIX"
    # Wine finds a prefix's server by the folder's device and inode. Tests
    # run side by side, so the new folder may have the inode of another
    # test's prefix that was just removed while its server still ends; wine
    # would then talk to that server ("could not load kernel32.dll"). End
    # such a server and take its place first.
    server=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
    for dir in /tmp/wine-*/"$server" /tmp/.wine-"$(id -u)"/"$server"; do
        [ -d "$dir" ] || continue
        "$wineserver" -k 2>/dev/null || true
        "$wineserver" -w 2>/dev/null || true
        rm -rf "$dir"
    done
    "$(dirname "$(command -v "$wine")")/wineboot" -i
    "$wineserver" -w
    # What the tests rely on must be there.
    # Wine names the profile folder after $USER, which a test may set to any
    # name; id -un knows only the account's.
    test -d "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming"
    test -d "$WINEPREFIX/drive_c/Program Files (x86)"
    ;;
remove)
    remove_copies
    "$wineserver" -k 2>/dev/null || true
    # Wine keeps its server's lock in /tmp/wine-*/server-<device>-<inode of
    # the prefix>; it outlives the server, so it goes with the prefix.
    if [ -d "$WINEPREFIX" ]; then
        server=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
        for dir in /tmp/wine-*/"$server" /tmp/.wine-"$(id -u)"/"$server"; do
            [ -d "$dir" ] || continue
            rm -rf "$dir"
            rmdir "$(dirname "$dir")" 2>/dev/null || true
        done
    fi
    rm -rf "$WINEPREFIX" "$HOME"
    ;;
*)
    echo "usage: prefix.sh create|remove <prefix> [<wine>]" >&2
    exit 2
    ;;
esac
