// The site owner's side of start links, as small as it can be: a web server
// that serves the example page and signs a start link for the signed-in
// user at POST /start-link. A real site puts the same few lines into its
// own server, behind its own login.
//
//   node examples/server.mjs --key start-key.pem [--port 8000]
//   then open http://localhost:8000/ and sign in with any name.
//
// The rules that make a signed link worth trusting:
// - the user id comes from the server's own session, never from the request;
// - /start-link answers POST only, and only to the site's own pages
//   (Sec-Fetch-Site: same-origin), with no CORS headers, so no other site
//   can have a link signed for the visitor's account;
// - the answer is never cached (Cache-Control: no-store);
// - the private key stays in this process: nothing it serves is read from
//   outside the two page files and the client.
// The login here takes any name without a password: it stands in for the
// site's real one.

import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { createStartLink } from "../client/zanfiro-start-link.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const SESSION_COOKIE = "session";

// Everything this server hands out from disk; the key is not among it.
const FILES = {
  "/examples/index.html": "text/html; charset=utf-8",
  "/examples/login.html": "text/html; charset=utf-8",
  "/client/zanfiro-launcher.js": "text/javascript; charset=utf-8",
  "/client/zanfiro-launcher.mjs": "text/javascript; charset=utf-8",
};

const MAX_FORM_BYTES = 4096;

function send(response, status, headers, body = "") {
  response.writeHead(status, { "Cache-Control": "no-store", "Content-Type": "text/plain; charset=utf-8", ...headers });
  response.end(body);
}

function sendJson(response, status, value) {
  send(response, status, { "Content-Type": "application/json" }, JSON.stringify(value));
}

function cookie(request, name) {
  for (const part of (request.headers.cookie || "").split(";")) {
    const [key, ...value] = part.trim().split("=");
    if (key === name) return value.join("=");
  }
  return undefined;
}

// A state-changing request from one of the site's own pages. Browsers send
// Sec-Fetch-Site with every request; a request from another site says
// "cross-site" or "same-site", a link typed or bookmarked "none".
function fromOwnPage(request) {
  return request.headers["sec-fetch-site"] === "same-origin";
}

function readForm(request) {
  return new Promise((resolve) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => {
      body += chunk;
      if (body.length > MAX_FORM_BYTES) request.destroy();
    });
    request.on("end", () => resolve(new URLSearchParams(body)));
    request.on("error", () => resolve(new URLSearchParams()));
  });
}

/**
 * The request handler. privateKey: the owner's P-256 private key (PEM or
 * KeyObject); origin: the site's origin, written into each link for the
 * launcher's log (optional).
 */
export function createOwnerServer({ privateKey, origin }) {
  const key = crypto.createPrivateKey(privateKey);
  const sessions = new Map(); // session id -> user id

  function signedInUser(request) {
    const id = cookie(request, SESSION_COOKIE);
    return id !== undefined ? sessions.get(id) : undefined;
  }

  return async function handle(request, response) {
    const url = new URL(request.url, "http://site");
    const route = url.pathname;

    if (route === "/start-link") {
      if (request.method !== "POST") return send(response, 405, { Allow: "POST" }, "POST only\n");
      if (!fromOwnPage(request)) return send(response, 403, {}, "only this site's own pages may ask for a start link\n");
      const userId = signedInUser(request);
      if (userId === undefined) return send(response, 401, {}, "sign in first\n");
      return sendJson(response, 200, { link: createStartLink({ privateKey: key, userId, origin }) });
    }

    if (route === "/session") {
      if (request.method !== "GET") return send(response, 405, { Allow: "GET" }, "GET only\n");
      const userId = signedInUser(request);
      return userId === undefined ? sendJson(response, 401, {}) : sendJson(response, 200, { userId });
    }

    if (route === "/login" || route === "/logout") {
      if (request.method !== "POST") return send(response, 405, { Allow: "POST" }, "POST only\n");
      if (!fromOwnPage(request)) return send(response, 403, {}, "only this site's own pages may sign in\n");
      const secure = request.socket.encrypted ? "; Secure" : "";
      const old = cookie(request, SESSION_COOKIE);
      if (old !== undefined) sessions.delete(old);
      if (route === "/logout") {
        return send(response, 303, {
          Location: "/examples/login.html",
          "Set-Cookie": `${SESSION_COOKIE}=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0${secure}`,
        });
      }
      const user = (await readForm(request)).get("user")?.trim() ?? "";
      if (user === "" || /[\u0000-\u001f\u007f-\u009f]/.test(user) || user.length > 200 || !user.isWellFormed()) {
        return send(response, 303, { Location: "/examples/login.html?invalid" });
      }
      const id = crypto.randomBytes(32).toString("base64url");
      sessions.set(id, user);
      return send(response, 303, {
        Location: "/examples/index.html",
        "Set-Cookie": `${SESSION_COOKIE}=${id}; Path=/; HttpOnly; SameSite=Strict${secure}`,
      });
    }

    if (route === "/") return send(response, 303, { Location: "/examples/index.html" });

    const type = Object.hasOwn(FILES, route) ? FILES[route] : undefined;
    if (type === undefined || (request.method !== "GET" && request.method !== "HEAD")) {
      return send(response, 404, {}, "not found\n");
    }
    return send(response, 200, { "Content-Type": type }, fs.readFileSync(path.join(ROOT, route)));
  };
}

async function main() {
  const { values } = parseArgs({
    options: {
      key: { type: "string" },
      port: { type: "string", default: "8000" },
      host: { type: "string", default: "localhost" },
    },
  });
  if (!values.key) {
    process.stderr.write("usage: node examples/server.mjs --key start-key.pem [--port 8000] [--host localhost]\n" +
      "(make the key pair with: npx zanfiro-start-keys, or node client/zanfiro-start-keys.mjs)\n");
    process.exit(2);
  }
  const origin = `http://${values.host}:${values.port}`;
  const handler = createOwnerServer({ privateKey: fs.readFileSync(values.key), origin });
  http.createServer(handler).listen(Number(values.port), values.host, () => {
    process.stdout.write(`serving ${origin}/ (sign in with any name)\n`);
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
