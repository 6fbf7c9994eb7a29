// The owner's example server (examples/server.mjs) over HTTP on 127.0.0.1:
// what it refuses at /start-link (another method, a request that is not
// from its own pages, no session), that the user id comes from the session
// whatever the request says, that no answer carries CORS headers or may be
// cached, and that it serves the page and the client but nothing else.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { createOwnerServer } from "../../examples/server.mjs";
import { generateStartKeys } from "../../client/zanfiro-start-link.mjs";

const keys = generateStartKeys();
let server;
let base;

before(async () => {
  server = http.createServer(createOwnerServer({ privateKey: keys.privateKeyPem, origin: "http://shop.test" }));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

const SAME_ORIGIN = { "Sec-Fetch-Site": "same-origin" };

// One request; every answer is checked for what no answer may carry.
async function ask(path, { method = "GET", headers = {}, body } = {}) {
  const response = await fetch(base + path, { method, headers, body, redirect: "manual" });
  const text = await response.text();
  for (const name of response.headers.keys()) assert.ok(!name.startsWith("access-control-"), `${method} ${path}: ${name}`);
  assert.equal(response.headers.get("cache-control"), "no-store", `${method} ${path}`);
  return { status: response.status, headers: response.headers, text };
}

async function signIn(user) {
  const answer = await ask("/login", {
    method: "POST",
    headers: { ...SAME_ORIGIN, "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ user }).toString(),
  });
  assert.equal(answer.status, 303);
  const setCookie = answer.headers.get("set-cookie");
  assert.match(setCookie, /^session=[\w-]{43}; Path=\/; HttpOnly; SameSite=Strict$/);
  return setCookie.split(";")[0];
}

function subOf(link) {
  const claims = link.slice(link.indexOf("=") + 1).split(".")[1];
  return JSON.parse(Buffer.from(claims, "base64url").toString("utf8")).sub;
}

function verifies(link) {
  const [header, claims, signature] = link.slice(link.indexOf("=") + 1).split(".");
  return crypto.verify("sha256", Buffer.from(`${header}.${claims}`),
    { key: crypto.createPublicKey(keys.publicKeyPem), dsaEncoding: "ieee-p1363" }, Buffer.from(signature, "base64url"));
}

describe("POST /start-link", () => {
  test("refuses another method, a request not from the site's own pages, and a visitor without a session", async () => {
    const session = await signIn("anna");
    const cases = [
      // [method, headers, status]
      ["GET", { ...SAME_ORIGIN, Cookie: session }, 405],
      ["PUT", { ...SAME_ORIGIN, Cookie: session }, 405],
      ["OPTIONS", { Origin: "https://evil.test", "Access-Control-Request-Method": "POST" }, 405],
      ["POST", { "Sec-Fetch-Site": "cross-site", Cookie: session }, 403],
      ["POST", { "Sec-Fetch-Site": "same-site", Cookie: session }, 403],
      ["POST", { "Sec-Fetch-Site": "none", Cookie: session }, 403],
      ["POST", { Cookie: session }, 403],
      ["POST", SAME_ORIGIN, 401],
      ["POST", { ...SAME_ORIGIN, Cookie: "session=forged" }, 401],
      ["POST", { ...SAME_ORIGIN, Cookie: `${session}x` }, 401],
    ];
    for (const [method, headers, status] of cases) {
      const answer = await ask("/start-link", { method, headers });
      assert.equal(answer.status, status, `${method} ${JSON.stringify(headers)}: ${answer.text}`);
      assert.doesNotMatch(answer.text, /zanfiro-web-launcher:/);
      if (status === 405) assert.equal(answer.headers.get("allow"), "POST");
    }
  });

  test("signs a link for the session's user, whatever the request names", async () => {
    const anna = await signIn("Zoë Müller");
    const eve = await signIn("eve");
    const answer = await ask("/start-link?user=eve&userId=eve", {
      method: "POST",
      headers: { ...SAME_ORIGIN, Cookie: anna, "Content-Type": "application/x-www-form-urlencoded", "X-User-Id": "eve" },
      body: "user=eve&userId=eve&sub=eve",
    });
    assert.equal(answer.status, 200, answer.text);
    assert.match(answer.headers.get("content-type"), /^application\/json/);
    const { link } = JSON.parse(answer.text);
    assert.equal(subOf(link), "Zoë Müller");
    assert.ok(verifies(link));
    const evesLink = JSON.parse((await ask("/start-link", { method: "POST", headers: { ...SAME_ORIGIN, Cookie: eve } })).text).link;
    assert.equal(subOf(evesLink), "eve");
  });

  test("signing in and out is for the site's own pages only; signing out ends the session", async () => {
    const crossSite = await ask("/login", {
      method: "POST",
      headers: { "Sec-Fetch-Site": "cross-site", "Content-Type": "application/x-www-form-urlencoded" },
      body: "user=mallory",
    });
    assert.equal(crossSite.status, 403);
    assert.equal(crossSite.headers.get("set-cookie"), null);
    const session = await signIn("anna");
    assert.equal((await ask("/logout", { method: "POST", headers: { "Sec-Fetch-Site": "cross-site", Cookie: session } })).status, 403);
    assert.equal((await ask("/session", { headers: { Cookie: session } })).status, 200);
    assert.equal((await ask("/logout", { method: "POST", headers: { ...SAME_ORIGIN, Cookie: session } })).status, 303);
    assert.equal((await ask("/session", { headers: { Cookie: session } })).status, 401);
    assert.equal((await ask("/start-link", { method: "POST", headers: { ...SAME_ORIGIN, Cookie: session } })).status, 401);
  });
});

test("serves the page, the login page and the client, and nothing else: not the key, not its own code", async () => {
  for (const path of ["/examples/index.html", "/examples/login.html", "/client/zanfiro-launcher.mjs", "/client/zanfiro-launcher.js"]) {
    assert.equal((await ask(path)).status, 200, path);
  }
  for (const path of ["/examples/server.mjs", "/client/zanfiro-start-link.mjs", "/client/../examples/server.mjs",
    "/examples/%2e%2e/client/zanfiro-start-link.mjs", "/start-key.pem", "/README.md", "/constructor", "/__proto__"]) {
    const answer = await ask(path);
    assert.equal(answer.status, 404, path);
    assert.doesNotMatch(answer.text, /PRIVATE KEY/);
  }
  assert.equal((await ask("/examples/index.html", { method: "POST", headers: SAME_ORIGIN })).status, 404);
});
