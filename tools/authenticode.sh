#!/bin/sh
# Authenticode signatures of the Windows files of a release, with osslsigncode:
#   authenticode.sh sign   <signature> <file> <description>
#       signs <file> in place (SHA-256) with the certificate and key in
#       CODESIGN_PKCS12, whose password is in CODESIGN_PASSWORD_FILE; time-stamped
#       by CODESIGN_TIMESTAMP_URL (RFC 3161) when that is set. Writes the
#       signature detached to <signature>.
#   authenticode.sh attach <signature> <file>
#       attaches a detached signature to <file> in place. Fails, leaving <file>
#       as it was, when the signature was not made for these very bytes.
# A signed file is its unsigned bytes plus the signature (and the header
# fields that point at it), so attaching a signature to a byte-identical
# build gives the signed file again.
set -eu

usage() {
    echo "usage: authenticode.sh sign <signature> <file> <description>" >&2
    echo "       authenticode.sh attach <signature> <file>" >&2
    exit 2
}
case "${1:-} $#" in
"sign 4" | "attach 3") ;;
*) usage ;;
esac
mode=$1
signature=$2
file=$3
out="$file.authenticode"
trap 'rm -f "$out" "$out.trust" "$out.log"' EXIT

case "$mode" in
sign)
    : "${CODESIGN_PKCS12:?the certificate and key to sign with (a .p12 file)}"
    : "${CODESIGN_PASSWORD_FILE:?the file that holds the .p12 file's password}"
    set -- -pkcs12 "$CODESIGN_PKCS12" -readpass "$CODESIGN_PASSWORD_FILE" -h sha256 -n "$4"
    if [ -n "${CODESIGN_TIMESTAMP_URL:-}" ]; then
        set -- "$@" -ts "$CODESIGN_TIMESTAMP_URL"
    fi
    osslsigncode sign "$@" -in "$file" -out "$out" >/dev/null
    osslsigncode extract-signature -in "$out" -out "$signature" >/dev/null
    ;;
attach)
    # osslsigncode checks the attached signature against the file and the
    # signer's certificate chain. Whom to trust is the user's own check
    # (osslsigncode verify), so the chain may end at the certificates the
    # signature carries; and where it still fails (a time-stamping authority
    # or a certificate authority unknown here, a certificate expired since),
    # the file is kept when its digest is the one the signature signed. The
    # one failure is a signature made for other bytes.
    # A bare PKCS#7 (DER), or the PE's WIN_CERTIFICATE that osslsigncode 2.5
    # extracts: an 8-byte header before the PKCS#7.
    if ! openssl pkcs7 -inform DER -in "$signature" -print_certs >"$out.trust" 2>/dev/null; then
        tail -c +9 "$signature" | openssl pkcs7 -inform DER -print_certs >"$out.trust"
    fi
    if [ -r /etc/ssl/certs/ca-certificates.crt ]; then
        cat /etc/ssl/certs/ca-certificates.crt >>"$out.trust"
    fi
    if ! osslsigncode attach-signature -CAfile "$out.trust" -sigin "$signature" -in "$file" -out "$out" >"$out.log" 2>&1; then
        signed=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' "$out.log")
        computed=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' "$out.log")
        if [ ! -s "$out" ] || [ -z "$signed" ] || [ "$signed" != "$computed" ]; then
            grep -i -E 'digest|mismatch|error' "$out.log" >&2 || cat "$out.log" >&2
            echo "$signature does not fit $file: this build is not the one that was signed" >&2
            exit 1
        fi
        echo "$signature fits $file; its signer was not verified here (osslsigncode verify does)" >&2
    fi
    ;;
esac
mv "$out" "$file"
