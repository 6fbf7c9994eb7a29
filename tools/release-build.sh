#!/usr/bin/env bash
# Builds the files of a release from a source tree. tools/release.sh runs it
# inside a fresh copy of the release root, as the user builder, with nothing
# of the caller's environment:
#   release-build.sh <unsigned|sign|attach> <source tree> <work folder> <output folder>
# sign: CODESIGN_PKCS12 and CODESIGN_PASSWORD_FILE (and CODESIGN_TIMESTAMP_URL)
# name the key; attach: <output folder>/signatures/ holds the detached
# signatures. Environment: JOBS, SOURCE_DATE_EPOCH, RELEASE_COMMIT, and
# START_KEYS and ALLOWED_ORIGINS when the release carries the owner's files.
#
# Writes into <output folder>: the Windows program (stripped) and its debug
# file, the installer, the MSI, the Debian package and its debug symbols, the client's
# npm tarball, the owner's files when given (start-keys.pem,
# allowed-origins.txt), BUILDINFO, SHA256SUMS, signatures/ (when signed) and
# work/ (the Windows files as they were before signing, the signed
# uninstaller and the build's logs).
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: release-build.sh <unsigned|sign|attach> <source tree> <work folder> <output folder>" >&2
    exit 2
fi
mode=$1
src=$2
work=$3
out=$4
: "${SOURCE_DATE_EPOCH:?the time of the commit}" "${RELEASE_COMMIT:?the commit}"
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8 LANGUAGE=
umask 022
jobs=${JOBS:-2}
tools="$src/tools"

# A failing step shows the end of its output; the whole of it is in work/.
quietly() { # <log> <command> [<argument>...]
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "release: failed: $*" >&2
        echo "release: its whole output is in work/${log##*/} of the staging folder" >&2
        exit 1
    fi
}
step() { printf '\n== %s\n' "$*"; }

version=$(sed -n 's/^project(zanfiroWebLauncher VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
exe=zanfiroWebLauncher.exe
installer="zanfiroWebLauncher-$version-setup.exe"
msi="zanfiroWebLauncher-$version.msi"
actions=zanfiroWebLauncher-msi-actions.dll
deb_arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="zanfiro-web-launcher_${version}_$deb_arch.deb"
dbgsym="zanfiro-web-launcher-dbgsym_${version}_$deb_arch.deb"
npm_package=$(sed -n 's/^ *"name": "\(.*\)",$/\1/p' "$src/client/package.json" | head -n 1)
tarball="$npm_package-$version.tgz"
artefacts=("$exe" "$exe.debug" "$installer" "$msi" "$deb" "$dbgsym" "$tarball" BUILDINFO)
logs="$out/work"
mkdir -p "$work/unsigned" "$logs/unsigned" "$out/signatures"

# The owner's files go into the installer, the MSI and the Debian package
# (makensis.sh, msi.sh and build-deb.sh read START_KEYS and ALLOWED_ORIGINS),
# and beside them. Checked first, by the rules every build applies: a file
# that would stop a build stops this one before it begins, naming the line.
owner_files=()
for name in START_KEYS ALLOWED_ORIGINS; do
    [ -n "${!name:-}" ] || continue
    case $name in
    START_KEYS) owner_files+=(start-keys.pem) ;;
    ALLOWED_ORIGINS) owner_files+=(allowed-origins.txt) ;;
    esac
    cp -- "${!name}" "$out/${owner_files[-1]}"
done
if [ ${#owner_files[@]} -ne 0 ]; then
    step "The owner's files: ${owner_files[*]}"
    if ! cmake "-DZWL_START_KEYS=${START_KEYS:-}" "-DZWL_ALLOWED_ORIGINS=${ALLOWED_ORIGINS:-}" \
        "-DZWL_CHECK_WORK=$work/check" -P "$src/packaging/check_owner_files.cmake"; then
        echo "release: the owner's files are unfit for a release (above); nothing was built" >&2
        exit 1
    fi
    artefacts+=("${owner_files[@]}")
fi
# The installer stores each file's time: the commit's, as for the program.
mkdir -p "$work/owner"
for name in START_KEYS ALLOWED_ORIGINS; do
    [ -n "${!name:-}" ] || continue
    cp -- "${!name}" "$work/owner/$name"
    touch -d "@$SOURCE_DATE_EPOCH" "$work/owner/$name"
    export "$name=$work/owner/$name"
done

# The Windows program: the build folder lies inside the source tree, whose
# path every object would name; the debug information names
# /usr/src/zanfiroWebLauncher-<version> instead.
step "Windows program"
win="$src/build-win"
prefix_map="-ffile-prefix-map=$src=/usr/src/zanfiroWebLauncher-$version"
quietly "$logs/cmake-win.log" cmake -S "$src" -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZWL_TESTS=OFF "-DCMAKE_C_FLAGS=$prefix_map" "-DCMAKE_CXX_FLAGS=$prefix_map"
quietly "$logs/build-win.log" cmake --build "$win" --target zanfiroWebLauncher zwl_msi_actions -j "$jobs"

# Shipped stripped; the debug information goes beside it, found again through
# the program's GNU debug link (its file name and CRC).
objcopy=x86_64-w64-mingw32-objcopy
$objcopy --only-keep-debug "$win/$exe" "$out/$exe.debug"
$objcopy --strip-all --add-gnu-debuglink="$out/$exe.debug" "$win/$exe" "$work/$exe"
cp "$work/$exe" "$work/unsigned/"

authenticode() { # <file> <description>
    local name
    name=$(basename "$1")
    case "$mode" in
    sign) "$tools/authenticode.sh" sign "$out/signatures/$name.p7s" "$1" "$2" ;;
    attach) "$tools/authenticode.sh" attach "$out/signatures/$name.p7s" "$1" ;;
    esac
}

authenticode "$work/$exe" "zanfiro web launcher"
cp "$work/$exe" "$out/$exe"

# The installer stores each file's time: the commit's. makensis hands the
# uninstaller to a hook before it goes in: signed (or its signature
# attached) there, and kept in work/ for checking.
step "Windows installer"
touch -d "@$SOURCE_DATE_EPOCH" "$work/$exe"
hook="$work/uninstaller-hook.sh"
{
    echo '#!/usr/bin/env bash'
    echo 'set -e'
    printf 'cp "$1" %q\n' "$work/unsigned/uninstall.exe"
    case "$mode" in
    sign) printf '%q sign %q "$1" "zanfiro web launcher uninstaller"\n' "$tools/authenticode.sh" "$out/signatures/uninstall.exe.p7s" ;;
    attach) printf '%q attach %q "$1"\n' "$tools/authenticode.sh" "$out/signatures/uninstall.exe.p7s" ;;
    esac
    printf 'cp "$1" %q\n' "$work/uninstall.exe"
} >"$hook"
chmod +x "$hook"
quietly "$logs/makensis.log" "$src/packaging/windows/makensis.sh" "$version" "$work/$exe" "$work/$installer" "$hook"
cp "$work/$installer" "$work/unsigned/"
authenticode "$work/$installer" "zanfiro web launcher setup"
cp "$work/$installer" "$out/$installer"

# The MSI carries the same signed program, and the DLL of its custom actions
# (linked stripped), signed first. msi.sh records the commit's time and pins
# the package code.
step "MSI"
cp "$win/$actions" "$work/$actions"
cp "$work/$actions" "$work/unsigned/"
authenticode "$work/$actions" "zanfiro web launcher MSI actions"
quietly "$logs/msi.log" "$src/packaging/windows/msi.sh" "$version" "$work/$exe" "$work/$actions" "$work/$msi"
cp "$work/$msi" "$work/unsigned/"
authenticode "$work/$msi" "zanfiro web launcher"
cp "$work/$msi" "$out/$msi"

# debhelper takes its time stamps from SOURCE_DATE_EPOCH and maps the build
# path away itself.
step "Debian package"
quietly "$logs/deb.log" "$tools/build-deb.sh" "$work/deb"
cp "$work/deb/$deb" "$work/deb/$dbgsym" "$out/"

# npm writes a fixed time and the files' own modes (git's) into its tarball.
step "npm tarball"
quietly "$logs/npm.log" sh -c 'cd "$1" && npm pack --pack-destination "$2"' npm-pack "$src/client" "$work"
cp "$work/$tarball" "$out/$tarball"

# The whole root decides the bytes: whoever checks a release makes a root
# with these very versions (make verify-release) and rebuilds. Nothing of the
# machine that made the root: no archive address, host name or date.
{
    echo "commit $RELEASE_COMMIT"
    echo "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"
    echo "architecture $deb_arch"
    echo "debian $(cat /etc/debian_version)"
    echo "build-path $src"
    # A release built with the owner's files says so, and which.
    for file in "${owner_files[@]}"; do
        echo "configured $file $(sha256sum <"$out/$file" | cut -c1-64)"
    done
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}=${Version}\n' |
        sed -n 's/^ii  *\(.*\)$/package \1/p' | LC_ALL=C sort
} >"$out/BUILDINFO"

(cd "$out" && sha256sum "${artefacts[@]}" >SHA256SUMS)
cp -r "$work/unsigned/." "$logs/unsigned/"
cp "$work/uninstall.exe" "$work/$actions" "$logs/"
rmdir "$out/signatures" 2>/dev/null || true
