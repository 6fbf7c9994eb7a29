"""The start-link signers an owner's server may use, against the real
launcher: Node's createStartLink (client/), and the Python, Go, jose and
OpenSSL signers of examples/signers/. Each signs a link for every id of
tests/fixtures/user-ids.json, and zanfiroWebLauncher --open-url must start
the fake desktop program with that id's argument. The classic mistakes of a
signer are refused with the log line that names them, and
docs/start-links.md shows the very code that ran here.

No port: --open-url talks to no launcher. The launcher runs in a throw-away
home (the black-box harness's Target) with the key in the user's
start-keys.pem.

Environment (signers.cmake): ZWL_BINARY, ZWL_FAKE_PROGRAM, ZWL_NODE and
ZWL_GO (the node and go commands)."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "blackbox"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "docs"))
sys.path.insert(0, os.path.join(SOURCE, "examples", "signers"))
import check_docs  # noqa: E402
import jwt  # noqa: E402  PyJWT, for the mistakes its users make
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.hazmat.primitives.serialization import load_pem_private_key  # noqa: E402
from harness import Target, log_entries, wait_until  # noqa: E402
from start_link import b64url, create_start_link, start_key_id  # noqa: E402

SIGNERS = os.path.join(SOURCE, "examples", "signers")
DOCUMENT = os.path.join(SOURCE, "docs", "start-links.md")
ORIGIN = "https://shop.example.com"
STORE = "zanfiroWebLauncher.start-links"
TOKEN_TYPE = "zanfiro-start+jwt"
# Debian's golang-jwt, built offline: the module path the code imports,
# answered from Debian's copy of its sources.
GOLANG_JWT = "/usr/share/gocode/src/github.com/golang-jwt/jwt"
GO_MODULE = """module signers

go 1.19

require github.com/golang-jwt/jwt/v4 v4.4.3

replace github.com/golang-jwt/jwt/v4 => %s
""" % GOLANG_JWT
NODE_SIGNER = ("import fs from 'node:fs';"
               "import { createStartLink } from %s;"
               "const [key, userId, origin] = process.argv.slice(1);"
               "console.log(createStartLink({ privateKey: fs.readFileSync(key), userId, origin }));"
               % json.dumps("file://" + os.path.join(SOURCE, "client", "zanfiro-start-link.mjs")))


def needed(what, command):
    path = shutil.which(command) if command else None
    if not path:
        raise AssertionError("%s not found: install it with tools/install-deps.sh" % what)
    return path


def claims_of(link):
    claims = link.split("token=", 1)[1].split(".")[1]
    return json.loads(base64.urlsafe_b64decode(claims + "=" * (-len(claims) % 4)))


class SignersAgainstTheLauncher(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zwl-signers-")
        cls.key = os.path.join(cls.work, "start-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", cls.key], check=True, capture_output=True)
        cls.public_pem = subprocess.run(["openssl", "pkey", "-in", cls.key, "-pubout"], check=True,
                                        capture_output=True, text=True).stdout
        with open(os.path.join(SOURCE, "tests", "fixtures", "user-ids.json"), encoding="utf-8") as f:
            cls.ids = json.load(f)["ids"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        root = tempfile.mkdtemp(prefix="zwl-signers-home-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        self.target = Target(root)
        self.addCleanup(self.target.stop_all)
        self.target.install_fake_program()
        keys = os.path.join(self.target.config_home, "zanfiro")
        os.makedirs(keys)
        with open(os.path.join(keys, "start-keys.pem"), "w") as f:
            f.write(self.public_pem)

    # --- the signers, each a command: KEY USER ORIGIN -> the link --------

    def go_signer(self):
        """Builds tests/signers/sign_with_go.go with examples/signers/startlink
        against Debian's golang-jwt, offline."""
        go = needed("go (package golang-go)", os.environ.get("ZWL_GO") or "go")
        if not os.path.isdir(GOLANG_JWT):
            raise AssertionError("%s not found: install golang-github-golang-jwt-jwt-dev with "
                                 "tools/install-deps.sh" % GOLANG_JWT)
        module = os.path.join(self.work, "go")
        os.makedirs(os.path.join(module, "startlink"), exist_ok=True)
        shutil.copy(os.path.join(SIGNERS, "startlink", "startlink.go"), os.path.join(module, "startlink"))
        shutil.copy(os.path.join(HERE, "sign_with_go.go"), module)
        with open(os.path.join(module, "go.mod"), "w") as f:
            f.write(GO_MODULE)
        env = dict(os.environ, GOPATH=os.path.join(self.work, "gopath"), GOCACHE=os.path.join(self.work, "gocache"),
                   GOPROXY="off", GOFLAGS="-mod=mod", GOENV="off", GOTOOLCHAIN="local")
        binary = os.path.join(self.work, "sign_with_go")
        started = time.monotonic()
        built = subprocess.run([go, "build", "-o", binary, "."], cwd=module, env=env, capture_output=True,
                               text=True, timeout=600)
        self.assertEqual(built.returncode, 0, built.stderr)
        print("go build: %.1f s" % (time.monotonic() - started), file=sys.stderr)
        return [binary]

    def signers(self):
        needed("jose (package jose)", "jose")  # the jose signer's command
        return [
            ("Node", [needed("node (package nodejs)", os.environ.get("ZWL_NODE") or "node"),
                      "--input-type=module", "-e", NODE_SIGNER]),
            ("Python", [sys.executable, os.path.join(SIGNERS, "start_link.py")]),
            ("Go", self.go_signer()),
            ("jose", [os.path.join(SIGNERS, "start-link-jose.sh")]),
            ("OpenSSL", [os.path.join(SIGNERS, "start-link-openssl.sh")]),
        ]

    # --- the launcher ---------------------------------------------------

    def open_url(self, link):
        """--open-url with the link, after a fresh store of used links (no
        start holds the next off); its exit code and its log line."""
        store = os.path.join(self.target.log_folder(), STORE)
        if os.path.exists(store):
            os.remove(store)
        process = self.target.start("--open-url", link)
        code = self.target.exit_code(process, timeout=30)
        with open(self.target.log_path(), "rb") as f:
            lines = [message for level, message in log_entries(f.read().decode("utf-8"))
                     if level == 0 and message.startswith("[openUrl] ")]
        return code, lines[-1] if lines else None

    def test_every_signer_starts_zanfiro_with_every_id_of_the_shared_table(self):
        started = 0
        for name, command in self.signers():
            for entry in self.ids:
                with self.subTest(signer=name, id=entry["id"]):
                    signed = subprocess.run(command + [self.key, entry["id"], ORIGIN], capture_output=True,
                                            text=True, timeout=60)
                    self.assertEqual(signed.returncode, 0, signed.stderr)
                    link = signed.stdout.strip()
                    code, line = self.open_url(link)
                    jti = claims_of(link)["jti"]
                    self.assertEqual(code, 0, line)
                    self.assertEqual(line, '[openUrl] start link accepted (jti %s, user "%s", origin %s), exePath: %s, '
                                     'argument: %s' % (jti, entry["id"], ORIGIN, self.target.expected_exe_path(),
                                                       entry["argument"]))
                    started += 1
                    records = wait_until(lambda: len(self.target.fake_records()) >= started
                                         and self.target.fake_records(), 5) or []
                    self.assertEqual(len(records), started, line)
                    self.assertEqual(records[-1].argv, [self.target.expected_exe_path(), entry["argument"]])

    def test_the_classic_mistakes_are_refused_with_a_line_that_names_them(self):
        with open(self.key, "rb") as f:
            pem = f.read()
        key = load_pem_private_key(pem, password=None)
        numbers = key.public_key().public_numbers()
        x = b64url(numbers.x.to_bytes(32, "big"))
        y = b64url(numbers.y.to_bytes(32, "big"))
        now = int(time.time())

        def claims(jti):
            return {"aud": "zanfiro-web-launcher", "sub": "42", "iat": now, "exp": now + 60, "jti": jti}

        def pyjwt(jti, headers):
            return jwt.encode(claims(jti), key, algorithm="ES256", headers=headers)

        def der_signature(jti):
            # What cryptography's sign() gives, as PHP's openssl_sign, Java's
            # SHA256withECDSA and the openssl command do: DER, not r||s.
            token = create_start_link(pem, "42").split("token=", 1)[1]
            signing_input = token.rsplit(".", 1)[0]
            return signing_input + "." + b64url(key.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256())))

        other_json = [
            ("json.dumps' blanks", json.dumps({"crv": "P-256", "kty": "EC", "x": x, "y": y})),
            ("the members in another order", '{"kty":"EC","crv":"P-256","x":"%s","y":"%s"}' % (x, y)),
            ("the private JWK, d included", '{"crv":"P-256","d":"%s","kty":"EC","x":"%s","y":"%s"}'
             % (b64url(key.private_numbers().private_value.to_bytes(32, "big")), x, y)),
        ]
        # The right kid, for the cases that must fail on something else.
        kid = start_key_id(key.public_key())
        cases = [
            ("a DER signature", der_signature, "signature: not 64 bytes (r||s)"),
            ("typ: JWT, PyJWT's and golang-jwt's default", lambda jti: pyjwt(jti, {"kid": kid}),
             "header: typ is not " + TOKEN_TYPE),
            ("no kid", lambda jti: pyjwt(jti, {"typ": TOKEN_TYPE}), "header: no kid"),
        ]
        for what, text in other_json:
            wrong = b64url(hashlib.sha256(text.encode()).digest())
            self.assertNotEqual(wrong, kid)
            cases.append(("kid over " + what, lambda jti, wrong=wrong: pyjwt(jti, {"typ": TOKEN_TYPE, "kid": wrong}),
                          "header: unknown kid " + wrong))
        for n, (name, make, refusal) in enumerate(cases):
            with self.subTest(name):
                code, line = self.open_url("zanfiro-web-launcher://start?token=" + make("classic-mistake-%04d" % n))
                self.assertEqual(code, 1, line)
                self.assertTrue(line.startswith("[openUrl] start link refused: " + refusal), line)
        # The same key signs a good link: only the mistake was wrong.
        code, line = self.open_url(create_start_link(pem, "42"))
        self.assertEqual(code, 0, line)
        self.assertEqual(len(wait_until(lambda: self.target.fake_records(), 5) or []), 1)

    def test_the_document_shows_the_code_that_ran_here(self):
        with open(DOCUMENT, encoding="utf-8") as f:
            shown = check_docs.shown_files(f.read())
        for path in ("examples/signers/start_link.py", "examples/signers/startlink/startlink.go",
                     "examples/signers/start-link-jose.sh", "examples/signers/start-link-openssl.sh"):
            with self.subTest(path):
                self.assertIn(path, shown, "docs/start-links.md does not show it")
                with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
                    self.assertEqual(shown[path], f.read())


if __name__ == "__main__":
    unittest.main()
