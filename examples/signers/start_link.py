"""Signs zanfiro start links in Python, with PyJWT (Debian: python3-jwt and
python3-cryptography; elsewhere: pip install "pyjwt[crypto]").

    from start_link import create_start_link
    link = create_start_link(private_key_pem, session.user_id, origin="https://shop.example.com")

To try it: python3 start_link.py start-key.pem USER [ORIGIN]
"""

import base64
import hashlib
import secrets
import sys
import time

import jwt
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import load_pem_private_key

START_LINK_PREFIX = "zanfiro-web-launcher://start?token="


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def start_key_id(public_key):
    """The key's id as the launcher computes it: the RFC 7638 thumbprint,
    SHA-256 over exactly this JSON (these members in this order, no blanks,
    x and y of 32 bytes each)."""
    numbers = public_key.public_numbers()
    jwk = '{"crv":"P-256","kty":"EC","x":"%s","y":"%s"}' % (
        b64url(numbers.x.to_bytes(32, "big")), b64url(numbers.y.to_bytes(32, "big")))
    return b64url(hashlib.sha256(jwk.encode("ascii")).digest())


def create_start_link(private_key_pem, user_id, origin=None, ttl_seconds=60):
    """A start link for user_id, taken from the server's own session, never
    from the request. It works once, for ttl_seconds (1 to 300)."""
    key = load_pem_private_key(private_key_pem, password=None)
    if not isinstance(key, ec.EllipticCurvePrivateKey) or key.curve.name != "secp256r1":
        raise ValueError("the key must be an EC key on P-256")
    if not user_id or any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in user_id):
        raise ValueError("user_id must be non-empty, without control characters")
    user_id.encode("utf-8")  # a lone surrogate has no UTF-8 form: raises
    if not 1 <= ttl_seconds <= 300:
        raise ValueError("ttl_seconds must be 1 to 300")
    now = int(time.time())
    claims = {"aud": "zanfiro-web-launcher", "sub": user_id, "iat": now, "exp": now + ttl_seconds,
              "jti": secrets.token_urlsafe(16)}
    if origin:
        claims["origin"] = origin
    # PyJWT writes "typ": "JWT" and no kid unless told: the launcher refuses
    # both. Its ES256 signature is r||s (64 bytes), as JWS wants.
    headers = {"typ": "zanfiro-start+jwt", "kid": start_key_id(key.public_key())}
    return START_LINK_PREFIX + jwt.encode(claims, key, algorithm="ES256", headers=headers)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: start_link.py start-key.pem USER [ORIGIN]")
    with open(sys.argv[1], "rb") as f:
        print(create_start_link(f.read(), sys.argv[2], *sys.argv[3:]))
