#!/usr/bin/env bash
# Builds the MSI: the one wixl command of `make windows-msi`
# (packaging/windows/msi.cmake) and `make release` (tools/release-build.sh).
#   msi.sh <version> <program> <actions DLL> <msi>
# Environment:
#   START_KEYS, ALLOWED_ORIGINS  the machine's files that the package carries
#                                (full paths; optional)
#   SOURCE_DATE_EPOCH            the time the package records: the summary's
#                                times and the cabinet's file times (default:
#                                the program's modification time)
#   RELEASE_COMMIT               the commit, for the package code (optional)
#   WIXL, MSIBUILD, MSIINFO      the tools (default: from PATH)
#   LIBFAKETIME                  libfaketime.so.1 (default: Debian's faketime's)
#
# The same inputs give the same bytes. The product code follows from the
# version, the package code from the version, the commit and every input;
# wixl would draw the package code at random and stamp the summary with the
# time now, so it runs under a fixed clock and msibuild pins the package
# code afterwards.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: msi.sh <version> <program> <actions DLL> <msi>" >&2
    exit 2
fi
version=$1
program=$2
actions=$3
out=$(realpath -m -- "$4")
here=$(cd "$(dirname "$0")" && pwd)
wxs="$here/zanfiroWebLauncher.wxs"
settings="$here/installer-settings.txt"
wixl=${WIXL:-wixl}
msibuild=${MSIBUILD:-msibuild}
msiinfo=${MSIINFO:-msiinfo}

# Never changes: Windows Installer knows every version of the launcher by it.
upgrade_code=6E1D4C2B-93A7-4F58-B0E2-7A4C9D3F1B86

# A name-based UUID (RFC 4122 version 5: SHA-1) of a name in the upgrade
# code's name space, upper-case as Windows Installer writes codes.
uuid5() { # <name>
    local namespace hex variant
    namespace=$(printf '%s' "${upgrade_code//-/}" | sed 's/../\\x&/g')
    hex=$({ printf "$namespace"; printf '%s' "$1"; } | sha1sum | cut -c1-32)
    variant=$(printf '%x' $(((0x${hex:16:1} & 0x3) | 0x8)))
    hex="${hex:0:12}5${hex:13:3}$variant${hex:17:15}"
    printf '%s-%s-%s-%s-%s\n' "${hex:0:8}" "${hex:8:4}" "${hex:12:4}" "${hex:16:4}" "${hex:20:12}" | tr a-f A-F
}

for file in "$program" "$actions" ${START_KEYS:+"$START_KEYS"} ${ALLOWED_ORIGINS:+"$ALLOWED_ORIGINS"}; do
    [ -f "$file" ] || { echo "msi.sh: no file $file" >&2; exit 1; }
done
epoch=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$program")}

work=$(mktemp -d "${TMPDIR:-/tmp}/zwl-msi.XXXXXXXX")
trap 'rm -rf "$work"' EXIT
# The cabinet stores each file's modification time: copies with the fixed
# one, the build's own files untouched. wixl finds a Binary's file only by a
# path relative to the folder it runs in: it runs in this one.
cp "$program" "$work/program.exe"
cp "$actions" "$work/actions.dll"
touch -d "@$epoch" "$work/program.exe" "$work/actions.dll"
cd "$work"

hex() { [ -z "${1:-}" ] || od -An -v -tx1 "$1" | tr -d ' \n'; }
defines=(-D "VERSION=$version" -D "PROGRAM_SOURCE=program.exe" -D "ACTIONS_SOURCE=actions.dll"
    -D "UPGRADE_CODE=$upgrade_code" -D "PRODUCT_CODE=$(uuid5 "product $version")"
    -D "BUILT_START_KEYS=$(hex "${START_KEYS:-}")" -D "BUILT_ALLOWED_ORIGINS=$(hex "${ALLOWED_ORIGINS:-}")")
while IFS= read -r setting; do
    case "$setting" in '' | '#'*) continue ;; esac
    defines+=(-D "$setting")
done <"$settings"

# Every input decides the package code: a package that differs in anything
# is another package to Windows Installer.
inputs=$({
    printf '%s\n' "${defines[@]}" "SOURCE_DATE_EPOCH=$epoch"
    cat "$wxs" program.exe actions.dll
} | sha256sum | cut -c1-64)
package_code=$(uuid5 "package $version ${RELEASE_COMMIT:-} $inputs")
product_name=$(sed -n 's/^PRODUCT_NAME=//p' "$settings")
publisher=$(sed -n 's/^PUBLISHER=//p' "$settings")

clock=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
# libfaketime itself, not the faketime wrapper: the wrapper needs POSIX
# semaphores (/dev/shm), which the release root does not have.
libfaketime=${LIBFAKETIME:-$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)}
[ -n "$libfaketime" ] || { echo "msi.sh: no libfaketime.so.1 (Debian's faketime)" >&2; exit 1; }
at_clock() { TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME="$clock" "$@"; }
# wixl warns of nothing that matters here on standard error (GLib's
# warnings of attributes it ignores); a failure still fails.
at_clock "$wixl" -a x64 "${defines[@]}" -o package.msi "$wxs"
# Public properties from the command line, for an install that Windows
# Installer's service runs for a user (wixl 0.101 knows no Secure="yes").
secure=$("$msiinfo" export package.msi Property | tr -d '\r' | sed -n 's/^SecureCustomProperties\t//p')
at_clock "$msibuild" package.msi -q "UPDATE Property SET Value = '${secure:+$secure;}START_KEYS;ALLOWED_ORIGINS;INSTALLDIR' WHERE Property = 'SecureCustomProperties'"
at_clock "$msibuild" package.msi -s "$product_name" "$publisher" "x64;1033" "{$package_code}"
mv -f package.msi "$out"
