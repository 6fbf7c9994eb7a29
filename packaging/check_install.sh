#!/bin/sh
# Installs a build into throw-away prefixes and checks the systemd user unit,
# the autostart entry and the start links' handler that land there.
#   check_install.sh install  <build dir> <cmake>   what is installed where, and the paths inside
#   check_install.sh validate <build dir> <cmake>   desktop-file-validate and systemd-analyze verify
#   check_install.sh keys     <build dir> <cmake>   START_KEYS: placed, refused when private, uninstalled
#   check_install.sh origins  <build dir> <cmake>   ALLOWED_ORIGINS beside START_KEYS: placed; every unfit
#                                                     file of either refused, its line named
# Exit 77 means skipped.
set -eu

mode=$1
build=$2
cmake=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Exactly this line must be in the file.
has_line() {
    grep -Fxq -- "$2" "$1" || fail "$1 lacks the line: $2"
}

# The Makefile hands the owner's file $1 (given as $2, a path in the
# checkout $top) to every build as an absolute path, and an empty one
# without it, so that no build folder keeps an old file; $3 is what the
# package's build-deb.sh line must hold.
handed_to_every_build() {
    variable=$1 relative=$2 deb_line=$3
    given="-DZWL_$variable=$top/$relative"
    plan=$(cd "$top" && make -n launcher windows package "$variable=$relative")
    printf '%s\n' "$plan" | grep -F -- "-DZWL_TESTS=OFF" | grep -qF -- "$given" || fail "make launcher: no $given in $plan"
    printf '%s\n' "$plan" | grep -F -- "mingw-w64" | grep -qF -- "$given" || fail "make windows: no $given in $plan"
    printf '%s\n' "$plan" | grep -qF -- "$deb_line" || fail "make package: no $variable for build-deb.sh in $plan"
    plan=$(cd "$top" && make -n launcher)
    printf '%s\n' "$plan" | grep -qE -- "-DZWL_$variable=( |\$)" ||
        fail "make launcher without $variable does not empty it: $plan"
}

# A prefix with a blank, as in a home folder with one.
prefix="$work/the prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
binary="$prefix/bin/zanfiroWebLauncher"
unit="$prefix/share/systemd/user/zanfiroWebLauncher.service"
entry="$prefix/etc/xdg/autostart/zanfiroWebLauncher.desktop"
handler="$prefix/share/applications/zanfiroWebLauncher-url.desktop"
scheme_line="x-scheme-handler/zanfiro-web-launcher=zanfiroWebLauncher-url.desktop;"

case "$mode" in
install)
    [ -x "$binary" ] || fail "no executable $binary"
    [ -f "$unit" ] || fail "no unit $unit"
    [ -f "$entry" ] || fail "no autostart entry $entry"
    has_line "$unit" "ExecStart=\"$binary\""
    has_line "$unit" "ExecStop=\"$binary\" -kill"
    has_line "$unit" "Restart=on-failure"
    has_line "$unit" "StartLimitIntervalSec=60"
    has_line "$unit" "StartLimitBurst=3"
    has_line "$unit" "KillMode=process"
    has_line "$entry" "Exec=\"$binary\""
    [ -f "$handler" ] || fail "no start links' handler $handler"
    has_line "$handler" "Exec=\"$binary\" --open-url %u"
    has_line "$handler" "MimeType=x-scheme-handler/zanfiro-web-launcher;"
    has_line "$handler" "NoDisplay=true"
    if command -v update-desktop-database >/dev/null 2>&1; then
        has_line "$prefix/share/applications/mimeinfo.cache" "$scheme_line"
    fi

    # A packager's install: prefix /usr into a staging folder. The files name
    # the final path, never the staging one, and the autostart entry goes to
    # /etc/xdg/autostart.
    stage="$work/stage"
    DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null
    [ -x "$stage/usr/bin/zanfiroWebLauncher" ] || fail "no staged binary"
    has_line "$stage/usr/share/systemd/user/zanfiroWebLauncher.service" 'ExecStart="/usr/bin/zanfiroWebLauncher"'
    has_line "$stage/etc/xdg/autostart/zanfiroWebLauncher.desktop" 'Exec="/usr/bin/zanfiroWebLauncher"'
    # A plain path stays unquoted for xdg-open; the package's database is
    # the package manager's to update.
    has_line "$stage/usr/share/applications/zanfiroWebLauncher-url.desktop" 'Exec=/usr/bin/zanfiroWebLauncher --open-url %u'
    [ ! -e "$stage/usr/share/applications/mimeinfo.cache" ] || fail "a staged install wrote a desktop database"
    [ ! -e "$stage/etc/zanfiro" ] || fail "an install without START_KEYS made $stage/etc/zanfiro"
    if grep -rqF "$stage" "$stage/usr/share" "$stage/etc"; then fail "the staging folder leaked into a file"; fi

    # Characters that mean something in the two formats.
    odd="$work/100% \$HOME"
    "$cmake" --install "$build" --prefix "$odd" >/dev/null
    has_line "$odd/share/systemd/user/zanfiroWebLauncher.service" "ExecStart=\"$work/100%% \$\$HOME/bin/zanfiroWebLauncher\""
    has_line "$odd/etc/xdg/autostart/zanfiroWebLauncher.desktop" "Exec=\"$work/100%% \\\\\$HOME/bin/zanfiroWebLauncher\""
    has_line "$odd/share/applications/zanfiroWebLauncher-url.desktop" "Exec=\"$work/100%% \\\\\$HOME/bin/zanfiroWebLauncher\" --open-url %u"
    echo "installed files and their paths are right"
    ;;
validate)
    checked=0
    if command -v desktop-file-validate >/dev/null 2>&1; then
        desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
        desktop-file-validate "$handler" || fail "desktop-file-validate rejects $handler"
        echo "desktop-file-validate: ok"
        checked=$((checked + 1))
    else
        echo "desktop-file-validate not found: the autostart entry is not validated"
    fi
    if command -v systemd-analyze >/dev/null 2>&1; then
        # Offline check of the unit file: syntax, known settings, and that the
        # commands it names exist and are executable.
        out=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify rejects $unit: $out"
        if printf '%s\n' "$out" | grep -F "zanfiroWebLauncher.service" | grep -qv "^$"; then
            fail "systemd-analyze verify complains about the unit: $out"
        fi
        echo "systemd-analyze verify: ok"
        checked=$((checked + 1))
    else
        echo "systemd-analyze not found: the systemd unit is not validated"
    fi
    [ "$checked" -gt 0 ] || exit 77
    ;;
keys)
    command -v openssl >/dev/null 2>&1 || { echo "openssl not found: no throw-away key"; exit 77; }
    # A build of its own with START_KEYS, configured from the same sources;
    # what it installs is the tested build's (its binary and manual page),
    # so nothing is compiled again.
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/private.pem" 2>/dev/null
    openssl pkey -in "$work/private.pem" -pubout -out "$work/start-keys.pem"
    keyed="$work/keyed"
    if out=$("$cmake" -S "$source" -B "$work/refused" -DZWL_TESTS=OFF -DZWL_START_KEYS="$work/private.pem" 2>&1); then
        fail "a private key as START_KEYS was taken"
    fi
    printf '%s\n' "$out" | grep -q "holds a private key" || fail "a private key was refused without saying so: $out"
    "$cmake" -S "$source" -B "$keyed" -DZWL_TESTS=OFF -DZWL_START_KEYS="$work/start-keys.pem" >/dev/null
    cp "$build/zanfiroWebLauncher" "$keyed/"
    [ ! -f "$build/zanfiroWebLauncher.1" ] || cp "$build/zanfiroWebLauncher.1" "$keyed/"

    # As the package's build installs: the machine's /etc/zanfiro below the
    # staging folder, readable by every user whatever the umask.
    stage="$work/stage"
    (umask 077 && DESTDIR="$stage" "$cmake" --install "$keyed" --prefix /usr >/dev/null)
    cmp -s "$work/start-keys.pem" "$stage/etc/zanfiro/start-keys.pem" || fail "START_KEYS is not $stage/etc/zanfiro/start-keys.pem"
    [ "$(stat -c %a "$stage/etc/zanfiro/start-keys.pem")" = 644 ] || fail "start-keys.pem has mode $(stat -c %a "$stage/etc/zanfiro/start-keys.pem")"
    [ "$(stat -c %a "$stage/etc/zanfiro")" = 755 ] || fail "/etc/zanfiro has mode $(stat -c %a "$stage/etc/zanfiro")"
    # make uninstall of a staged install: from the same staging folder. The
    # manifest names /usr/bin/...: the system's own folders are never asked.
    DESTDIR="$stage" "$cmake" -DZWL_MANIFEST="$keyed/install_manifest.txt" -P "$source/packaging/uninstall.cmake" >/dev/null
    left=$(find "$stage" -type f)
    [ -z "$left" ] || fail "make uninstall with DESTDIR left: $left"

    # make install and make uninstall into a prefix: the key file and the
    # handler go, and the desktop database no longer names the handler.
    "$cmake" -S "$source" -B "$keyed" -DZWL_START_KEYS_DIR=etc/zanfiro >/dev/null
    keyed_prefix="$work/keyed prefix"
    "$cmake" --install "$keyed" --prefix "$keyed_prefix" >/dev/null
    cmp -s "$work/start-keys.pem" "$keyed_prefix/etc/zanfiro/start-keys.pem" || fail "no $keyed_prefix/etc/zanfiro/start-keys.pem"
    applications="$keyed_prefix/share/applications"
    if command -v update-desktop-database >/dev/null 2>&1; then
        has_line "$applications/mimeinfo.cache" "$scheme_line"
    fi
    "$cmake" -DZWL_MANIFEST="$keyed/install_manifest.txt" -P "$source/packaging/uninstall.cmake" >/dev/null
    left=$(find "$keyed_prefix" -type f ! -name mimeinfo.cache)
    [ -z "$left" ] || fail "make uninstall left: $left"
    [ ! -e "$keyed_prefix/etc/zanfiro" ] || fail "make uninstall left the empty $keyed_prefix/etc/zanfiro"
    if [ -f "$applications/mimeinfo.cache" ] && grep -q zanfiro "$applications/mimeinfo.cache"; then
        fail "after make uninstall the desktop database still names the handler: $(cat "$applications/mimeinfo.cache")"
    fi

    if command -v make >/dev/null 2>&1; then
        top=$(cd "$source" && pwd -P)
        handed_to_every_build START_KEYS keys/owner.pem "START_KEYS=\"$top/keys/owner.pem\" ./tools/build-deb.sh"
    fi
    echo "START_KEYS placed (mode 644 in a folder of 755), a private key refused, make uninstall removes all"
    ;;
origins)
    command -v openssl >/dev/null 2>&1 || { echo "openssl not found: no throw-away key"; exit 77; }
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/private.pem" 2>/dev/null
    openssl pkey -in "$work/private.pem" -pubout -out "$work/start-keys.pem"
    printf '# the owner'"'"'s sites\r\nhttps://shop.example\r\nhttp://localhost:8000/  # development\r\n' >"$work/origins.txt"

    # Each unfit file stops the configure (the one check of make install,
    # make package, the Windows installers and make release) and names the
    # line. One build folder for all: the check is built once.
    { printf 'https://shop.example\n# fine\n\n'; printf 'shop.example\n'; printf 'https://shop.example/cart\n'; } >"$work/bad-origins.txt"
    head -c 70000 /dev/zero | tr '\0' '#' >"$work/large-origins.txt"
    : >"$work/empty.pem"
    { printf '# the owner'"'"'s key\n'; cat "$work/start-keys.pem"; cat "$work/private.pem"; } >"$work/with-private.pem"
    { cat "$work/start-keys.pem"; printf -- '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n'; } >"$work/with-certificate.pem"
    private_line=$(($(wc -l <"$work/start-keys.pem") + 2))
    certificate_line=$(($(wc -l <"$work/start-keys.pem") + 1))
    while IFS='|' read -r variable file words; do
        if out=$("$cmake" -S "$source" -B "$work/refused" -DZWL_TESTS=OFF -DZWL_START_KEYS= -DZWL_ALLOWED_ORIGINS= \
            "-D$variable=$work/$file" 2>&1); then
            fail "$variable=$file was taken"
        fi
        printf '%s\n' "$out" | tr -s ' \n' ' ' | grep -qF -- "$words" || fail "$variable=$file was refused without saying $words: $out"
        echo "refused: $variable=$file: $words"
    done <<EOF2
ZWL_ALLOWED_ORIGINS|bad-origins.txt|bad-origins.txt line 4 is not an origin (scheme://host or scheme://host:port): shop.example
ZWL_ALLOWED_ORIGINS|bad-origins.txt|bad-origins.txt line 5 is not an origin (scheme://host or scheme://host:port): https://shop.example/cart
ZWL_ALLOWED_ORIGINS|large-origins.txt|large-origins.txt holds 70000 bytes; the launcher reads at most 65536
ZWL_ALLOWED_ORIGINS|missing.txt|missing.txt is not a file
ZWL_START_KEYS|empty.pem|empty.pem is empty
ZWL_START_KEYS|with-private.pem|with-private.pem line $private_line holds a private key (-----BEGIN EC PRIVATE KEY-----)
ZWL_START_KEYS|with-certificate.pem|with-certificate.pem line $certificate_line begins a block of another kind (-----BEGIN CERTIFICATE-----)
EOF2

    # Both files placed by a packager's install: the machine's folder,
    # readable by every user whatever the umask.
    both="$work/both"
    out=$("$cmake" -S "$source" -B "$both" -DZWL_TESTS=OFF -DZWL_START_KEYS="$work/start-keys.pem" \
        -DZWL_ALLOWED_ORIGINS="$work/origins.txt" 2>&1) || fail "the configure with both files failed: $out"
    printf '%s\n' "$out" | grep -qF "ALLOWED_ORIGINS: $work/origins.txt lists 2 origins" || fail "the check did not count the origins: $out"
    cp "$build/zanfiroWebLauncher" "$both/"
    [ ! -f "$build/zanfiroWebLauncher.1" ] || cp "$build/zanfiroWebLauncher.1" "$both/"
    stage="$work/stage"
    (umask 077 && DESTDIR="$stage" "$cmake" --install "$both" --prefix /usr >/dev/null)
    for file in start-keys.pem:start-keys.pem allowed-origins.txt:origins.txt; do
        placed="$stage/etc/zanfiro/${file%%:*}"
        cmp -s "$work/${file#*:}" "$placed" || fail "$placed is not the file given"
        [ "$(stat -c %a "$placed")" = 644 ] || fail "$placed has mode $(stat -c %a "$placed")"
    done
    [ "$(stat -c %a "$stage/etc/zanfiro")" = 755 ] || fail "/etc/zanfiro has mode $(stat -c %a "$stage/etc/zanfiro")"
    DESTDIR="$stage" "$cmake" -DZWL_MANIFEST="$both/install_manifest.txt" -P "$source/packaging/uninstall.cmake" >/dev/null
    left=$(find "$stage" -type f)
    [ -z "$left" ] || fail "make uninstall with DESTDIR left: $left"

    if command -v make >/dev/null 2>&1; then
        top=$(cd "$source" && pwd -P)
        handed_to_every_build ALLOWED_ORIGINS owner/origins.txt \
            "ALLOWED_ORIGINS=\"$top/owner/origins.txt\" START_KEYS=\"\" ./tools/build-deb.sh"
        plan=$(cd "$top" && make -n release START_KEYS='keys/a b.pem' ALLOWED_ORIGINS=owner/origins.txt)
        printf '%s\n' "$plan" | grep -qF -- "START_KEYS='keys/a b.pem' ALLOWED_ORIGINS='owner/origins.txt'" ||
            fail "make release does not hand both files to release.sh: $plan"
    fi
    echo "ALLOWED_ORIGINS and START_KEYS placed (mode 644 in a folder of 755), every unfit file refused naming its line"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
