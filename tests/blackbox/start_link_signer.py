"""Signs start links for the tests with a throw-away P-256 key made by the
openssl command: what an owner's server does with createStartLink."""

import base64
import hashlib
import json
import os
import secrets
import subprocess
import time

SPKI_P256_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def der_to_raw(der):
    """An ECDSA DER signature (SEQUENCE of two INTEGERs) as r||s, 64 bytes."""
    assert der[0] == 0x30
    at = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    parts = []
    for _ in range(2):
        assert der[at] == 0x02
        length = der[at + 1]
        value = der[at + 2:at + 2 + length].lstrip(b"\0")
        parts.append(value.rjust(32, b"\0"))
        at += 2 + length
    return parts[0] + parts[1]


class Signer:
    """A key pair in folder: key.pem (private) and public.pem (the block a
    start-keys.pem holds); made unless the folder holds one already (another
    process's Signer of the same folder signs with the same key)."""

    def __init__(self, folder, name="key"):
        os.makedirs(folder, exist_ok=True)
        self.private_path = os.path.join(folder, name + ".pem")
        self.public_path = os.path.join(folder, name + "-public.pem")
        if not os.path.exists(self.private_path):
            subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-out", self.private_path], check=True, capture_output=True)
        subprocess.run(["openssl", "pkey", "-in", self.private_path, "-pubout", "-out", self.public_path],
                       check=True, capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.private_path, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        assert der.startswith(SPKI_P256_HEADER) and len(der) == len(SPKI_P256_HEADER) + 65
        x, y = der[-64:-32], der[-32:]
        jwk = '{"crv":"P-256","kty":"EC","x":"%s","y":"%s"}' % (b64url(x), b64url(y))
        self.kid = b64url(hashlib.sha256(jwk.encode()).digest())
        with open(self.public_path) as f:
            self.public_pem = f.read()

    def sign(self, data):
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.private_path], input=data,
                             check=True, capture_output=True).stdout
        return der_to_raw(der)

    def token(self, user_id="42", lifetime=60, issued=None, jti=None, header=None, claims=None,
              extra_claims=None):
        """A signed token; header or claims replace the usual ones whole."""
        now = int(time.time()) if issued is None else issued
        if header is None:
            header = {"alg": "ES256", "typ": "zanfiro-start+jwt", "kid": self.kid}
        if claims is None:
            claims = {"aud": "zanfiro-web-launcher", "sub": user_id, "iat": now, "exp": now + lifetime,
                      "jti": jti or secrets.token_urlsafe(18)}
            claims.update(extra_claims or {})
        signing_input = (b64url(json.dumps(header, separators=(",", ":")).encode()) + "." +
                         b64url(json.dumps(claims, separators=(",", ":"), ensure_ascii=False).encode()))
        return signing_input + "." + b64url(self.sign(signing_input.encode()))

    def link(self, **kwargs):
        return "zanfiro-web-launcher://start?token=" + self.token(**kwargs)
