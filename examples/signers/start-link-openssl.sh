#!/bin/sh
# Signs a zanfiro start link with the openssl command and coreutils alone.
#   start-link-openssl.sh start-key.pem USER [ORIGIN]  prints the link
set -eu
export LC_ALL=C
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 start-key.pem USER [ORIGIN]" >&2; exit 2; }
key=$1 user=$2 origin=${3:-}

b64url() { basenc --base64url -w0 | tr -d '='; }
hex_to_b64url() { printf %s "$1" | basenc --base16 -d | b64url; }
# A JSON string: backslash and quote escaped, every other byte as it is
# (UTF-8). Control characters are refused first: the launcher refuses them.
json_string() { printf '"%s"' "$(printf %s "$1" | sed 's/[\\"]/\\&/g')"; }
case $user$origin in *[[:cntrl:]]*) echo "$0: USER and ORIGIN may hold no control character" >&2; exit 2 ;; esac
[ -n "$user" ] || { echo "$0: USER is empty" >&2; exit 2; }

# The key's id: the RFC 7638 thumbprint, SHA-256 over exactly this JSON, of
# the public point that follows the P-256 header of the DER public key.
spki=$(openssl pkey -in "$key" -pubout -outform DER | basenc --base16 -w0)
point=${spki#3059301306072A8648CE3D020106082A8648CE3D03010703420004}
[ ${#point} -eq 128 ] || { echo "$0: $key is not a P-256 key" >&2; exit 1; }
x=$(hex_to_b64url "$(printf %s "$point" | head -c 64)")
y=$(hex_to_b64url "$(printf %s "$point" | tail -c 64)")
kid=$(printf '{"crv":"P-256","kty":"EC","x":"%s","y":"%s"}' "$x" "$y" | openssl dgst -sha256 -binary | b64url)

now=$(date +%s)
jti=$(openssl rand 16 | b64url)
claims=$(printf '{"aud":"zanfiro-web-launcher","sub":%s,"iat":%d,"exp":%d,"jti":"%s"' \
  "$(json_string "$user")" "$now" $((now + 60)) "$jti")
[ -z "$origin" ] || claims="$claims,\"origin\":$(json_string "$origin")"
claims="$claims}"
header=$(printf '{"alg":"ES256","typ":"zanfiro-start+jwt","kid":"%s"}' "$kid")
input="$(printf %s "$header" | b64url).$(printf %s "$claims" | b64url)"

# openssl writes an ECDSA signature in DER; JWS wants r and s side by side,
# 32 bytes each (with their leading zeros).
set -- $(printf %s "$input" | openssl dgst -sha256 -sign "$key" | openssl asn1parse -inform DER |
  sed -n 's/.*prim: INTEGER *://p')
[ $# -eq 2 ] || { echo "$0: openssl gave no ECDSA signature" >&2; exit 1; }
r=$1 s=$2
while [ ${#r} -lt 64 ]; do r=0$r; done
while [ ${#s} -lt 64 ]; do s=0$s; done
printf 'zanfiro-web-launcher://start?token=%s.%s\n' "$input" "$(hex_to_b64url "$r$s")"
