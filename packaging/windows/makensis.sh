#!/bin/sh
# Builds the installer: the one makensis command of `make windows-installer`
# (packaging/windows/installer.cmake) and `make release` (tools/release.sh).
#   makensis.sh <version> <program> <installer> [<uninstaller hook>]
# <uninstaller hook> runs as `<hook> <uninstaller>` on the uninstaller before
# it goes into the installer (to sign it). makensis hands that command to a
# shell, so the hook is reached through a link whose path holds no character
# a shell would read: the hook itself may lie in any folder. START_KEYS, when
# set, names the owner's key file that the installer places.
set -eu

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
    echo "usage: makensis.sh <version> <program> <installer> [<uninstaller hook>]" >&2
    exit 2
fi
script="$(cd "$(dirname "$0")" && pwd)/zanfiroWebLauncher.nsi"
set -- "$1" "$2" "$3" "${4:-}"
if [ -n "$4" ]; then
    links=$(mktemp -d /tmp/zwl-makensis.XXXXXXXX)
    trap 'rm -rf "$links"' EXIT
    hook=$(realpath "$4")
    ln -s "$hook" "$links/uninstaller-hook"
    set -- "$1" "$2" "$3" "-DUNINSTALLER_FINALIZE=$links/uninstaller-hook"
fi
"${MAKENSIS:-makensis}" -V2 -WX "-DVERSION=$1" "-DPROGRAM=$2" "-DOUTFILE=$3" ${START_KEYS:+"-DSTART_KEYS=$START_KEYS"} ${4:+"$4"} "$script"
