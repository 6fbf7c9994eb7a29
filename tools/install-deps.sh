#!/usr/bin/env bash
# Installs what building and testing need and a fresh Debian machine may lack.
# Runs apt-get when it is root; otherwise names the missing packages and fails.
#   install-deps.sh                      everything `make test` needs
#   install-deps.sh --build-only         building the launcher (`make run`, `make install`)
#   install-deps.sh --unit               the test tree and its unit tests (`make`, `make unit-asan`, `make unit-tsan`)
#   install-deps.sh --fuzz               the fuzzers (`make fuzz`)
#   install-deps.sh --windows            the cross build (`make windows`)
#   install-deps.sh --windows-installer  the cross build and NSIS (`make windows-installer`)
#   install-deps.sh --windows-msi        the cross build, wixl, msitools and faketime (`make windows-msi`)
#   install-deps.sh --package            the Debian package's build (`make package`)
#   install-deps.sh --release            what a release is built with: the Debian 12 root
#                                        of `make release` holds these (--release --list)
#   install-deps.sh --release-root       making that root, and signing SHA256SUMS (`make release-root`)
# With --list after any of these it prints that list, one package a line,
# and installs nothing.
set -euo pipefail

# libcrypto's headers (start links' signatures) and nlohmann-json (their
# tokens' JSON), both for the launcher itself.
build_packages=(cmake make g++ libssl-dev nlohmann-json3-dev)
unit_packages=("${build_packages[@]}" libgtest-dev libgmock-dev python3)
fuzz_packages=(cmake make clang libclang-rt-dev nlohmann-json3-dev libssl-dev) # libFuzzer and the fuzzer's JSON check; the build configures the platform layer too
windows_packages=(cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                  nlohmann-json3-dev # header-only: the same headers as the native build
                  googletest # GoogleTest sources: the Windows platform tests
                  g++) # the build machine's own: ALLOWED_ORIGINS= is checked with the launcher's parser
installer_packages=("${windows_packages[@]}" nsis)
# wixl builds the MSI, msitools' msibuild pins its package code (and its
# msiinfo reads the tables back), faketime fixes the clock it records.
msi_packages=("${windows_packages[@]}" wixl msitools faketime)
# dpkg-buildpackage wants build-essential besides the Build-Depends.
deb_packages=(build-essential dpkg-dev debhelper cmake scdoc libssl-dev nlohmann-json3-dev)
# Everything a release holds, its Authenticode signatures and the client's npm
# tarball: Debian's own packages, which a release root holds and its BUILDINFO
# records.
release_packages=(cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis wixl msitools faketime
                  "${deb_packages[@]}" osslsigncode openssl nodejs npm)
# The root is made with mmdebstrap; git archives the commit; gpg signs
# SHA256SUMS; diffoscope shows how a rebuilt file differs.
release_root_packages=(mmdebstrap git gnupg util-linux diffoscope)

packages=(
  "${unit_packages[@]}"                               # build and tests
  "${installer_packages[@]}"                          # the Windows build and its installer
  "${msi_packages[@]}"                                # the MSI (its tests read its tables with msiinfo)
  desktop-file-utils                                  # checks the autostart entry; the desktop database
  xdg-utils libglib2.0-bin                            # xdg-open and gio open hand start links over (packaging_url_handover)
  wine wine64                                         # runs the Windows build
  libgnutls30                                         # Wine's bcrypt checks ECDSA signatures with it
  systemd                                             # systemd-analyze checks the user unit
  chromium nodejs openssl                             # the browser tests; openssl makes the start-link tests' keys
  python3-jwt python3-cryptography jose               # the start-link signers' test (tests/signers): PyJWT, the jose command,
  golang-go golang-github-golang-jwt-jwt-dev          # and golang-jwt, built offline from Debian's Go sources
  firefox-esr webkit2gtk-driver xvfb xauth            # the browser tests in Firefox and WebKit (under Xvfb)
  "${fuzz_packages[@]}"                               # the fuzzers
  nginx wrk strace iproute2 procps                    # bench/run (and its smoke round)
  "${deb_packages[@]}" fakeroot lintian man-db       # the Debian package, its man page and its checks
  debootstrap                                         # the fresh machine test (tests/fresh)
  "${release_packages[@]}" faketime                   # make release; its test's later clock
  "${release_root_packages[@]}"                       # make release-root
)
# npm comes with some builds of nodejs; Debian's own nodejs needs the package.
npm_if_missing=()
command -v npm >/dev/null 2>&1 || npm_if_missing=(npm)
packages+=("${npm_if_missing[@]}")

case "${1:-}" in
  --build-only) packages=("${build_packages[@]}"); shift ;;
  --unit) packages=("${unit_packages[@]}"); shift ;;
  --fuzz) packages=("${fuzz_packages[@]}"); shift ;;
  --windows) packages=("${windows_packages[@]}"); shift ;;
  --windows-installer) packages=("${installer_packages[@]}"); shift ;;
  --windows-msi) packages=("${msi_packages[@]}"); shift ;;
  --package) packages=("${deb_packages[@]}"); shift ;;
  --release) packages=("${release_packages[@]}"); shift ;;
  --release-root) packages=("${release_root_packages[@]}"); shift ;;
esac
list=no
if [ "${1:-}" = "--list" ]; then
  list=yes
  shift
fi
if [ $# -ne 0 ]; then
  echo "usage: $0 [--build-only|--unit|--fuzz|--windows|--windows-installer|--windows-msi|--package|--release|--release-root] [--list]" >&2
  exit 2
fi

if [ "$list" = yes ]; then
  printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
  exit 0
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
  # npm comes with some builds of nodejs (and conflicts with Debian's npm).
  [ "$p" != npm ] || [ ${#npm_if_missing[@]} -ne 0 ] || continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
