#!/bin/sh
# Builds the installer: the one makensis command of `make windows-installer`
# (packaging/windows/installer.cmake) and `make release` (tools/release.sh).
#   makensis.sh <version> <program> <installer> [<uninstaller hook>]
# Each line of installer-settings.txt beside it goes in as a define (the names
# and keys that the MSI writes too).
# <uninstaller hook> runs as `<hook> <uninstaller>` on the uninstaller before
# it goes into the installer (to sign it). makensis hands that command to a
# shell, so the hook is reached through a link whose path holds no character
# a shell would read: the hook itself may lie in any folder. START_KEYS and
# ALLOWED_ORIGINS, when set, name the owner's key file and list of allowed
# origins that the installer places.
set -eu

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
    echo "usage: makensis.sh <version> <program> <installer> [<uninstaller hook>]" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/zanfiroWebLauncher.nsi"
set -- "$1" "$2" "$3" "${4:-}"
if [ -n "$4" ]; then
    links=$(mktemp -d /tmp/zwl-makensis.XXXXXXXX)
    trap 'rm -rf "$links"' EXIT
    hook=$(realpath "$4")
    ln -s "$hook" "$links/uninstaller-hook"
    set -- "$1" "$2" "$3" "-DUNINSTALLER_FINALIZE=$links/uninstaller-hook"
fi
set -- "-DVERSION=$1" "-DPROGRAM=$2" "-DOUTFILE=$3" ${START_KEYS:+"-DSTART_KEYS=$START_KEYS"} \
    ${ALLOWED_ORIGINS:+"-DALLOWED_ORIGINS=$ALLOWED_ORIGINS"} ${4:+"$4"}
while IFS= read -r setting; do
    case "$setting" in '' | '#'*) continue ;; esac
    set -- "$@" "-D$setting"
done <"$here/installer-settings.txt"
"${MAKENSIS:-makensis}" -V2 -WX "$@" "$script"
