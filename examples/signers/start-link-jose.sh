#!/bin/sh
# Signs a zanfiro start link with the jose command (Debian: jose), for shell
# scripts; openssl reads the PEM key, which jose cannot.
#   start-link-jose.sh start-key.pem USER [ORIGIN]  prints the link
set -eu
export LC_ALL=C
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 start-key.pem USER [ORIGIN]" >&2; exit 2; }
key=$1 user=$2 origin=${3:-}
case $user$origin in *[[:cntrl:]]*) echo "$0: USER and ORIGIN may hold no control character" >&2; exit 2 ;; esac
[ -n "$user" ] || { echo "$0: USER is empty" >&2; exit 2; }

# The key as a JWK: d, x and y cut from the fixed layout of a P-256 key in
# DER (SEC 1, as openssl ec writes it).
der=$(openssl ec -in "$key" -outform DER 2>/dev/null | basenc --base16 -w0)
rest=${der#30770201010420}
d=$(printf %s "$rest" | head -c 64)
point=${rest#"$d"A00A06082A8648CE3D030107A14403420004}
[ ${#d} -eq 64 ] && [ ${#point} -eq 128 ] || { echo "$0: $key is not a P-256 key" >&2; exit 1; }
b64() { printf %s "$1" | basenc --base16 -d | jose b64 enc -I -; }
jwk=$(jose fmt -j '{"kty":"EC","crv":"P-256"}' -q "$(b64 "$d")" -s d -U \
  -q "$(b64 "$(printf %s "$point" | head -c 64)")" -s x -U -q "$(b64 "$(printf %s "$point" | tail -c 64)")" -s y -U -o-)
# The key's id: its RFC 7638 thumbprint with SHA-256 (S256).
kid=$(printf %s "$jwk" | jose jwk thp -i - -a S256)

now=$(date +%s)
jti=$(openssl rand 16 | jose b64 enc -I -)
claims=$(jose fmt -j '{"aud":"zanfiro-web-launcher"}' -q "$user" -s sub -U -j "$now" -s iat -U \
  -j $((now + 60)) -s exp -U -q "$jti" -s jti -U -o-)
[ -z "$origin" ] || claims=$(printf %s "$claims" | jose fmt -j - -q "$origin" -s origin -U -o-)

# jose signs in the JWS form, r and s side by side. The key goes in on
# descriptor 3, the claims on the standard input.
token=$(printf %s "$claims" | jose jws sig -I - -k /dev/fd/3 -c -o- \
  -s "{\"protected\":{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"$kid\"}}" 3<<EOF
$jwk
EOF
)
printf 'zanfiro-web-launcher://start?token=%s\n' "$token"
