#!/bin/sh
# Runs a command with a Wine prefix of its own: a copy of the prefix that
# wine_prefix_setup made for this CTest run (prefix.sh create), made in a
# second or two where wineboot takes ten or more. A wineserver serves one
# prefix and makes its sockets in the network namespace it was started in:
# with a prefix of its own, a test starts its wineserver in its own namespace
# (the command's first Wine program starts it), and ending it (wineserver -k)
# ends no other test's.
#   own_prefix.sh <prefix made by wine_prefix_setup> <wine> <command> [<argument>...]
# The command finds the copy in ZWL_WINEPREFIX and WINEPREFIX, with HOME
# <copy>.home. When it ends, the copy's wineserver is ended and the copy
# removed. The copies lie in <prefix>.copies/, which wine_prefix_cleanup
# removes with whatever a killed test left there.
set -u
template=$1
wine=$2
shift 2
here=$(dirname "$0")

if [ ! -d "$template/drive_c" ]; then
    echo "own_prefix.sh: $template is no Wine prefix (run the wine_prefix_setup test first)" >&2
    exit 1
fi
mkdir -p "$template.copies"
folder=$(mktemp -d "$template.copies/XXXXXX") || exit 1
prefix=$folder/prefix
cleanup() {
    sh "$here/prefix.sh" remove "$prefix" "$wine"
    rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
cp -a "$template" "$prefix" || exit 1
mkdir "$prefix.home"
# The profile's Desktop, Documents and the like are links to the prefix's
# HOME: the copy's lead to its own.
find "$prefix/drive_c/users" -type l | while IFS= read -r link; do
    target=$(readlink "$link")
    case "$target" in
    "$template.home"|"$template.home"/*) ln -sfn "$prefix.home${target#"$template.home"}" "$link" ;;
    esac
done

ZWL_WINEPREFIX=$prefix WINEPREFIX=$prefix HOME=$prefix.home "$@"
code=$?
exit "$code"
