// Start links without a browser: createStartLink's tokens checked with
// node:crypto alone and by the real launcher (zanfiroWebLauncher --open-url,
// ZWL_BINARY) against the shared table of user ids; the ids' encoding for
// the loopback way against the same table; and startZanfiro's choice
// between the loopback and the start link, in a fake page (a vm context
// with a scripted permission, launcher, click activation and location).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";
import { describe, test } from "node:test";

import { LauncherHome, SOURCE_ROOT, waitUntil } from "./support.mjs";
import { createStartLink, generateStartKeys, startKeyId } from "../../client/zanfiro-start-link.mjs";
import { encodeUserId } from "../../client/zanfiro-launcher.mjs";

const USER_IDS = JSON.parse(fs.readFileSync(path.join(SOURCE_ROOT, "tests/fixtures/user-ids.json"), "utf8")).ids;
const CLIENT_SOURCE = fs.readFileSync(path.join(SOURCE_ROOT, "client/zanfiro-launcher.js"), "utf8");
const PREFIX = "zanfiro-web-launcher://start?token=";

const keys = generateStartKeys();

// The token's three parts, each checked to be canonical base64url (no
// padding, no stray bits: it decodes and encodes back to the same text).
function parseLink(link) {
  assert.ok(link.startsWith(PREFIX), link);
  const parts = link.slice(PREFIX.length).split(".");
  assert.equal(parts.length, 3, link);
  const bytes = parts.map((part) => {
    assert.match(part, /^[A-Za-z0-9_-]+$/);
    const decoded = Buffer.from(part, "base64url");
    assert.equal(decoded.toString("base64url"), part, "not canonical base64url");
    return decoded;
  });
  return { parts, headerText: bytes[0].toString("utf8"), claims: JSON.parse(bytes[1].toString("utf8")), signature: bytes[2] };
}

// The kid as RFC 7638 defines it, from the key's DER bytes rather than
// from node's JWK export: the SubjectPublicKeyInfo of a P-256 key ends with
// the uncompressed point 04 || x || y.
function thumbprintFromDer(publicKeyPem) {
  const der = crypto.createPublicKey(publicKeyPem).export({ type: "spki", format: "der" });
  assert.equal(der.length, 91);
  assert.equal(der[26], 0x04);
  const x = der.subarray(27, 59).toString("base64url");
  const y = der.subarray(59, 91).toString("base64url");
  return crypto.createHash("sha256").update(`{"crv":"P-256","kty":"EC","x":"${x}","y":"${y}"}`).digest("base64url");
}

function verifies(publicKeyPem, { parts, signature }) {
  return crypto.verify("sha256", Buffer.from(parts[0] + "." + parts[1]),
    { key: crypto.createPublicKey(publicKeyPem), dsaEncoding: "ieee-p1363" }, signature);
}

describe("createStartLink", () => {
  test("each id of the shared table: sub holds it exactly, and the loopback way encodes it as zanfiro receives it", () => {
    const kid = thumbprintFromDer(keys.publicKeyPem);
    assert.equal(keys.kid, kid);
    for (const { id, argument } of USER_IDS) {
      const before = Math.floor(Date.now() / 1000);
      const token = parseLink(createStartLink({ privateKey: keys.privateKeyPem, userId: id }));
      const after = Math.floor(Date.now() / 1000);
      assert.equal(token.headerText, `{"alg":"ES256","typ":"zanfiro-start+jwt","kid":"${kid}"}`);
      assert.deepEqual(Object.keys(token.claims), ["aud", "sub", "iat", "exp", "jti"]);
      assert.equal(token.claims.aud, "zanfiro-web-launcher");
      assert.equal(token.claims.sub, id, `the id ${JSON.stringify(id)}`);
      assert.ok(Number.isInteger(token.claims.iat) && token.claims.iat >= before && token.claims.iat <= after);
      assert.equal(token.claims.exp - token.claims.iat, 60);
      assert.match(token.claims.jti, /^[A-Za-z0-9_-]{16,64}$/);
      assert.equal(token.signature.length, 64);
      assert.ok(verifies(keys.publicKeyPem, token), `signature of ${JSON.stringify(id)}`);
      assert.equal("-w=" + encodeUserId(id), argument, `the id ${JSON.stringify(id)} over the loopback`);
    }
  });

  test("origin and lifetime are signed; every link has its own jti; another key does not verify it", () => {
    const token = parseLink(createStartLink({
      privateKey: crypto.createPrivateKey(keys.privateKeyPem), userId: "anna", origin: "https://shop.example", ttlSeconds: 300,
    }));
    assert.equal(token.claims.origin, "https://shop.example");
    assert.equal(token.claims.exp - token.claims.iat, 300);
    const jtis = new Set(Array.from({ length: 50 }, () =>
      parseLink(createStartLink({ privateKey: keys.privateKeyPem, userId: "anna" })).claims.jti));
    assert.equal(jtis.size, 50);
    assert.equal(verifies(generateStartKeys().publicKeyPem, token), false);
    // The same key in any form has the same id.
    assert.equal(startKeyId(keys.publicKeyPem), keys.kid);
    assert.equal(startKeyId(crypto.createPrivateKey(keys.privateKeyPem)), keys.kid);
  });

  test("refuses what the launcher would refuse, and keys that are not P-256", () => {
    const { privateKey: rsa } = crypto.generateKeyPairSync("rsa", { modulusLength: 2048 });
    const { privateKey: p384 } = crypto.generateKeyPairSync("ec", { namedCurve: "secp384r1" });
    const { privateKey: ed25519 } = crypto.generateKeyPairSync("ed25519");
    const good = { privateKey: keys.privateKeyPem, userId: "anna" };
    const cases = [
      [{ ...good, privateKey: rsa }, /P-256/],
      [{ ...good, privateKey: p384 }, /P-256/],
      [{ ...good, privateKey: ed25519 }, /P-256/],
      [{ ...good, privateKey: keys.publicKeyPem }, /not a private key/],
      [{ ...good, privateKey: "not a key" }, /not a private key/],
      [{ ...good, userId: "" }, /non-empty/],
      [{ ...good, userId: 42 }, /non-empty string/],
      [{ ...good, userId: "a\u0000b" }, /control/],
      [{ ...good, userId: "a\nb" }, /control/],
      [{ ...good, userId: "a\u007fb" }, /control/],
      [{ ...good, userId: "a\u0085b" }, /control/],
      [{ ...good, userId: "a\ud800b" }, /lone surrogate/],
      [{ ...good, userId: "x".repeat(3000) }, /more than the launcher's 4096/],
      [{ ...good, ttlSeconds: 0 }, /1 to 300/],
      [{ ...good, ttlSeconds: 301 }, /1 to 300/],
      [{ ...good, ttlSeconds: 1.5 }, /1 to 300/],
      [{ ...good, ttlSeconds: "60" }, /1 to 300/],
      [{ ...good, origin: "" }, /origin/],
      [{ ...good, origin: "https://a\r\nb" }, /origin/],
    ];
    for (const [request, message] of cases) {
      assert.throws(() => createStartLink(request), message, JSON.stringify({ ...request, privateKey: undefined }));
    }
  });
});

describe("createStartLink's links and the real launcher", () => {
  // One throw-away home per link: each is a first start for its user, so
  // the launcher's one start per 3 s through links does not hold any back.
  async function openWithLauncher(link, publicKeyPem = keys.publicKeyPem) {
    const home = new LauncherHome();
    try {
      const folder = path.join(home.configHome, "zanfiro");
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, "start-keys.pem"), publicKeyPem);
      const { exited } = home.run(["--open-url", link]);
      const { code } = await exited;
      await waitUntil(() => home.fakeStarts().length > 0, code === 0 ? 5000 : 500);
      return { code, starts: home.fakeStarts().map((argv) => argv.slice(1)), log: home.readLog() };
    } finally {
      await home.cleanup();
    }
  }

  test("each id of the shared table: the launcher takes the link and gives zanfiro the id's argument", async () => {
    for (const { id, argument } of USER_IDS) {
      const link = createStartLink({ privateKey: keys.privateKeyPem, userId: id, origin: "https://shop.example", ttlSeconds: 300 });
      const { code, starts, log } = await openWithLauncher(link);
      assert.equal(code, 0, `${JSON.stringify(id)}:\n${log}`);
      assert.deepEqual(starts, [[argument]], JSON.stringify(id));
    }
  });

  test("a key pair made with the openssl commands of docs/start-links.md: the launcher takes the signer's link", async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zwl-openssl-keys-"));
    try {
      const privatePath = path.join(folder, "start-key.pem");
      execFileSync("openssl", ["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", privatePath]);
      const publicPem = execFileSync("openssl", ["pkey", "-in", privatePath, "-pubout"], { encoding: "utf8" });
      assert.match(publicPem, /^-----BEGIN PUBLIC KEY-----\n/);
      const link = createStartLink({ privateKey: fs.readFileSync(privatePath), userId: "anna" });
      const { code, starts } = await openWithLauncher(link, publicPem);
      assert.equal(code, 0);
      assert.deepEqual(starts, [["-w=anna"]]);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test("a link of another key is refused, and nothing starts", async () => {
    const link = createStartLink({ privateKey: generateStartKeys().privateKeyPem, userId: "anna" });
    const { code, starts } = await openWithLauncher(link);
    assert.equal(code, 1);
    assert.deepEqual(starts, []);
  });
});

// --- startZanfiro in a fake page ---------------------------------------------

const LINK = PREFIX + "aGVhZGVy.Y2xhaW1z.c2ln";

// A page with the client loaded: `permission` is the loopback-network
// permission ("unsupported": the browser lacks it), `launcher` what the
// JSONP request meets ("starts", "cannot-start", "unreachable"), `refuses`
// whether the no-cors probe finds something on the port, `page` the page's
// address, `activation` the click's (null: no navigator.userActivation).
function fakePage({ permission = "prompt", launcher = "unreachable", refuses = false,
  page = "https://shop.example/open", activation = { isActive: true } } = {}) {
  const record = { scriptLoads: 0, navigations: [], linkCalls: 0 };
  const head = {
    appendChild(script) {
      script.parentNode = head;
      record.scriptLoads += 1;
      setTimeout(() => {
        if (launcher === "unreachable") return script.onerror?.();
        const callback = /callback=([\w$]+)/.exec(script.src)[1];
        const result = launcher === "starts" ? ["Success", "StartingZanfiro"] : ["Error", "FailedStartingZanfiro"];
        context[callback]({ "request-id": "1", "request-type": "startZanfiro", response: { result: result[0], message: result[1] } });
      }, 1);
    },
    removeChild(script) {
      script.parentNode = null;
    },
  };
  const url = new URL(page);
  const location = {
    hostname: url.hostname,
    protocol: url.protocol,
    get href() {
      return page;
    },
    set href(link) {
      record.navigations.push(link);
    },
  };
  const navigator = {};
  if (permission !== "unsupported") {
    navigator.permissions = { query: async ({ name }) => ({ state: name === "loopback-network" ? permission : "prompt" }) };
  }
  if (activation) navigator.userActivation = activation;
  const context = vm.createContext({
    setTimeout, clearTimeout, crypto, navigator, location,
    document: { head, createElement: () => ({}) },
    fetch: () => (refuses ? Promise.resolve({}) : Promise.reject(new TypeError("Failed to fetch"))),
  });
  vm.runInContext(CLIENT_SOURCE, context);
  return { client: context.ZanfiroLauncher, record };
}

// Runs startZanfiro; the promise's outcome becomes a plain record.
async function start(client, options) {
  try {
    const result = await client.startZanfiro("anna", options);
    return { ...result };
  } catch (error) {
    return { rejected: error.code, message: error.message, cause: error.cause };
  }
}

describe("startZanfiro with a startLink", () => {
  test("each way to a result: the loopback when it answers, the link after the three failures that allow one", async () => {
    const countedLink = (record) => () => {
      record.linkCalls += 1;
      return Promise.resolve(LINK);
    };
    // [page, what startZanfiro gives, script loads, link calls, navigations]
    const cases = [
      [{ launcher: "starts" }, { outcome: "STARTING", result: "Success" }, 1, 0, 0],
      [{ launcher: "cannot-start" }, { rejected: "START_FAILED" }, 1, 0, 0],
      [{ launcher: "unreachable", refuses: true }, { rejected: "REFUSED" }, 1, 0, 0],
      // Known denied beforehand: the link at once, the loopback never tried.
      [{ permission: "denied" }, { outcome: "LINK_OPENED", reason: "BLOCKED_BY_BROWSER" }, 0, 1, 1],
      [{ permission: "prompt" }, { outcome: "LINK_OPENED", reason: "BLOCKED_BY_BROWSER" }, 1, 1, 1],
      [{ permission: "unsupported" }, { outcome: "LINK_OPENED", reason: "BLOCKED_OR_NOT_RUNNING" }, 1, 1, 1],
      [{ permission: "granted", page: "http://localhost:8000/" }, { outcome: "LINK_OPENED", reason: "NOT_REACHABLE" }, 1, 1, 1],
      // The click's activation is gone by the time the loopback failed: the
      // link is not even asked for.
      [{ activation: { isActive: false } }, { outcome: "LINK_NEEDS_CLICK", reason: "BLOCKED_BY_BROWSER" }, 1, 0, 0],
      [{ permission: "denied", activation: { isActive: false } }, { outcome: "LINK_NEEDS_CLICK", reason: "BLOCKED_BY_BROWSER" }, 0, 0, 0],
    ];
    for (const [setup, expected, scriptLoads, linkCalls, navigations] of cases) {
      const { client, record } = fakePage(setup);
      const got = await start(client, { startLink: countedLink(record) });
      const label = JSON.stringify(setup);
      for (const [key, value] of Object.entries(expected)) assert.equal(got[key], value, `${label}: ${key} of ${JSON.stringify(got)}`);
      assert.deepEqual([record.scriptLoads, record.linkCalls, record.navigations.length], [scriptLoads, linkCalls, navigations], label);
      if (navigations) assert.deepEqual(record.navigations, [LINK], label);
    }
  });

  test("without a startLink nothing changes: the loopback's failure is the answer", async () => {
    const { client, record } = fakePage({ permission: "denied" });
    assert.equal((await start(client, {})).rejected, "BLOCKED_BY_BROWSER");
    assert.equal((await start(client)).rejected, "BLOCKED_BY_BROWSER");
    assert.deepEqual(record.navigations, []);
  });

  test("one more click: openLink asks for a fresh link and opens it, while the new click is active", async () => {
    const activation = { isActive: false };
    const { client, record } = fakePage({ activation });
    let calls = 0;
    const first = await client.startZanfiro("anna", { startLink: () => `${LINK}${++calls}` });
    assert.equal(first.outcome, "LINK_NEEDS_CLICK");
    assert.equal(calls, 0);
    // Called outside a click it still only asks for one.
    assert.equal((await first.openLink()).outcome, "LINK_NEEDS_CLICK");
    activation.isActive = true;
    const second = await first.openLink();
    assert.deepEqual({ ...second }, { outcome: "LINK_OPENED", reason: "BLOCKED_BY_BROWSER" });
    assert.deepEqual(record.navigations, [`${LINK}1`]);
  });

  test("the click's activation runs out while the site signs the link: one more click, nothing opened", async () => {
    const activation = { isActive: true };
    const { client, record } = fakePage({ permission: "denied", activation });
    const result = await client.startZanfiro("anna", {
      startLink: () => new Promise((resolve) => setTimeout(() => {
        activation.isActive = false;
        resolve(LINK);
      }, 5)),
    });
    assert.equal(result.outcome, "LINK_NEEDS_CLICK");
    assert.deepEqual(record.navigations, []);
  });

  test("a startLink that gives anything but a start link, or fails, opens nothing", async () => {
    const cases = [
      "javascript:alert(1)",
      "https://elsewhere.example/",
      "zanfiro-web-launcher://start?token=a b",
      "zanfiro-web-launcher://stop?token=abc",
      "zanfiro-web-launcher://START?token=abc",
      "zanfiro-web-launcher://start?TOKEN=abc",
      "zanfiro-web-launcher://start?token=abc&token=def",
      "zanfiro-web-launcher:start?token=abc",
      "zanfiro-web-launcher://start?token=abc#x",
      PREFIX + "a".repeat(4096),
      "",
      undefined,
      { href: LINK },
    ];
    for (const given of cases) {
      const { client, record } = fakePage({ permission: "denied" });
      const got = await start(client, { startLink: () => given });
      assert.equal(got.rejected, "START_LINK_FAILED", JSON.stringify(given));
      assert.deepEqual(record.navigations, [], JSON.stringify(given));
    }
    const { client, record } = fakePage({ permission: "denied" });
    const signInFirst = new Error("401 not signed in");
    const got = await start(client, { startLink: () => Promise.reject(signInFirst) });
    assert.equal(got.rejected, "START_LINK_FAILED");
    assert.match(got.message, /401 not signed in/);
    assert.equal(got.cause, signInFirst);
    assert.deepEqual(record.navigations, []);
    // The scheme in another case is the same scheme.
    const upper = fakePage({ permission: "denied" });
    assert.equal((await start(upper.client, { startLink: "ZANFIRO-WEB-LAUNCHER://start?token=abc" })).outcome, "LINK_OPENED");
  });
});
