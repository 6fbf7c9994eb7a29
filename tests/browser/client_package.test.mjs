// The client as web developers install it: client/ packed with `npm pack`,
// installed from the tarball into a throw-away project, imported under
// Node's ESM loader, and a consumer type-checked with `tsc --noEmit --strict`
// (TypeScript from this folder's lock file). The declaration is kept in step
// with the code by a check that tsc writes from what the packed module
// really exports, which error codes it has and which options it reads.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { SOURCE_ROOT } from "./support.mjs";

const CLIENT = path.join(SOURCE_ROOT, "client");
const TSC = path.join(SOURCE_ROOT, "tests/browser/node_modules/typescript/bin/tsc");
const PACKAGE = JSON.parse(fs.readFileSync(path.join(CLIENT, "package.json"), "utf8")).name;

let project;

function write(name, text) {
  fs.writeFileSync(path.join(project, name), text);
}

// Runs tsc on the named files; returns its exit status and its diagnostics.
function typeCheck(files) {
  write("tsconfig.json", JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, target: "es2022", lib: ["es2022", "dom"],
      module: "nodenext", moduleResolution: "nodenext", types: [], skipLibCheck: false,
    },
    files,
  }));
  const run = spawnSync(process.execPath, [TSC, "--noEmit", "--strict", "-p", project], { encoding: "utf8" });
  return { status: run.status, output: run.stdout + run.stderr };
}

before(() => {
  assert.ok(fs.existsSync(TSC), `${TSC} missing: run npm ci in tests/browser (make deps)`);
  project = fs.mkdtempSync(path.join(os.tmpdir(), "zwl-client-package-"));
  const [packed] = JSON.parse(execFileSync("npm", ["pack", "--json", "--pack-destination", project],
    { cwd: CLIENT, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }));
  write("package.json", JSON.stringify({ name: "consumer", private: true, type: "module" }));
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", path.join(project, packed.filename)],
    { cwd: project, stdio: ["ignore", "pipe", "pipe"] });
});

after(() => {
  if (project) fs.rmSync(project, { recursive: true, force: true });
});

test("the tarball holds the module, the classic script, the Node signer and key command, their types and the README, and nothing else", () => {
  const installed = path.join(project, "node_modules", PACKAGE);
  assert.deepEqual(fs.readdirSync(installed).sort(), [
    "README.md", "package.json", "zanfiro-launcher.d.mts", "zanfiro-launcher.global.d.ts",
    "zanfiro-launcher.js", "zanfiro-launcher.mjs",
    "zanfiro-start-keys.mjs", "zanfiro-start-link.d.mts", "zanfiro-start-link.mjs",
  ]);
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, "package.json"), "utf8"));
  assert.equal(manifest.dependencies, undefined);
  assert.ok(manifest.license);
});

// What the packed module is, seen from Node: its exports, error codes, the
// members of its default export, and the options its functions read (a
// proxy records them; without a document the request then fails).
function probeModule() {
  write("probe.mjs", `
    import * as client from ${JSON.stringify(PACKAGE)};
    import ${JSON.stringify(PACKAGE + "/classic")};
    const read = new Set();
    const options = new Proxy({}, { get(target, key) { read.add(key); return undefined; } });
    await client.getAppStatus(options).catch(() => {});
    await client.startZanfiro("x", options).catch(() => {});
    console.log(JSON.stringify({
      exports: Object.keys(client).sort(),
      errorCodes: client.ErrorCode,
      outcomes: client.StartOutcome,
      defaultMembers: Object.keys(client.default).sort(),
      options: [...read].sort(),
      classicIsModule: globalThis.ZanfiroLauncher === client.default,
      encoded: client.encodeUserId("anna@example.com"),
    }));
  `);
  return JSON.parse(execFileSync(process.execPath, ["probe.mjs"], { cwd: project, encoding: "utf8" }));
}

test("Node's ESM loader imports it by its name, and the classic script is the same client", () => {
  const probe = probeModule();
  for (const name of ["getAppStatus", "startZanfiro", "ErrorCode", "ZanfiroLauncherError", "default"]) {
    assert.ok(probe.exports.includes(name), `${name} is not exported: ${probe.exports}`);
  }
  assert.equal(probe.errorCodes.BLOCKED_OR_NOT_RUNNING, "BLOCKED_OR_NOT_RUNNING");
  assert.deepEqual(probe.options, ["baseUrl", "startLink", "timeoutMs"]);
  assert.equal(probe.classicIsModule, true);
  assert.equal(probe.encoded, "anna@example.com");
});

test("a consumer type-checks under --strict, and the declaration is in step with the code", () => {
  const probe = probeModule();
  const marks = (names) => "{ " + names.map((name) => `${JSON.stringify(name)}: true`).join(", ") + " }";
  write("consumer.ts", `
    import { getAppStatus, startZanfiro, loopbackPermission, encodeUserId, ErrorCode, ZanfiroLauncherError,
      StartOutcome, type ErrorCodeValue, type LauncherAnswer, type RequestOptions, type StartResult,
      type StartingAnswer } from ${JSON.stringify(PACKAGE)};
    import launcher from ${JSON.stringify(PACKAGE)};
    import ${JSON.stringify(PACKAGE + "/classic")};

    const options: RequestOptions = { baseUrl: "http://127.0.0.1:5560", timeoutMs: 5000 };
    function advice(code: ErrorCodeValue): string {
      switch (code) {
        case ErrorCode.NOT_REACHABLE: return "install";
        case ErrorCode.BLOCKED_BY_BROWSER: return "allow";
        case ErrorCode.BLOCKED_OR_NOT_RUNNING: return "start it yourself";
        case ErrorCode.REFUSED: return "use the listed site";
        case ErrorCode.START_FAILED: return "reinstall";
        case ErrorCode.START_LINK_FAILED: return "sign in again";
        default: { const unknown: never = code; return unknown; }
      }
    }
    // The start link's outcomes, told apart by outcome; openLink only where one more click is needed.
    export async function openWithLink(userId: string, signed: () => Promise<string>): Promise<string> {
      const started: StartResult = await startZanfiro(userId, { startLink: signed, timeoutMs: 5000 });
      switch (started.outcome) {
        case StartOutcome.STARTING: return started.message;
        case StartOutcome.LINK_OPENED: return started.reason;
        case StartOutcome.LINK_NEEDS_CLICK: {
          const again = await started.openLink();
          return again.outcome === "LINK_OPENED" ? again.reason : "click once more";
        }
        default: { const unknown: never = started; return unknown; }
      }
    }
    export const fixedLink: Promise<StartResult> = startZanfiro("u", { startLink: "zanfiro-web-launcher://start?token=a.b.c" });
    export async function open(userId: string): Promise<string> {
      try {
        const status: LauncherAnswer = await getAppStatus(options);
        const loopbackOnly: StartingAnswer = await startZanfiro(userId, options);
        const started = await launcher.startZanfiro(encodeUserId(userId) === userId ? userId : userId, options);
        const permission: "granted" | "prompt" | "denied" | "unsupported" = await loopbackPermission();
        const classic: string = globalThis.ZanfiroLauncher.encodeUserId(userId);
        return status.message + started.requestType + permission + classic + (await startZanfiro(userId)).result +
          loopbackOnly.outcome;
      } catch (error) {
        if (error instanceof ZanfiroLauncherError) return advice(error.code);
        throw error;
      }
    }
  `);
  // Written from the packed code: a name, code or option that one side has
  // and the other lacks is a type error here.
  write("in-step.ts", `
    import * as client from ${JSON.stringify(PACKAGE)};
    import type { StartOptions } from ${JSON.stringify(PACKAGE)};
    export const exportsInStep: Record<keyof typeof client, true> = ${marks(probe.exports)};
    export const membersInStep: Record<keyof typeof client.default, true> = ${marks(probe.defaultMembers)};
    export const codesInStep: { -readonly [K in keyof typeof client.ErrorCode]: (typeof client.ErrorCode)[K] } =
      ${JSON.stringify(probe.errorCodes)};
    export const outcomesInStep: { -readonly [K in keyof typeof client.StartOutcome]: (typeof client.StartOutcome)[K] } =
      ${JSON.stringify(probe.outcomes)};
    export const optionsInStep: Record<keyof StartOptions, true> = ${marks(probe.options)};
  `);
  const { status, output } = typeCheck(["consumer.ts", "in-step.ts"]);
  assert.equal(status, 0, output);
});

test("the types catch mistakes: a wrong argument, option, error code, or a name the code lacks", () => {
  write("mistakes.ts", `
    import { startZanfiro, ErrorCode, type ErrorCodeValue } from ${JSON.stringify(PACKAGE)};
    import * as client from ${JSON.stringify(PACKAGE)};
    startZanfiro(42);
    startZanfiro("u", { timeout: 5 });
    export const code: ErrorCodeValue = "NOT_INSTALLED";
    export const exportsInStep: Record<keyof typeof client, true> = {
      getAppStatus: true, startZanfiro: true, loopbackPermission: true,
      encodeUserId: true, ZanfiroLauncherError: true, ErrorCode: true, StartOutcome: true, default: true, notExported: true };
    ErrorCode.NOT_REACHABLE = "NOT_REACHABLE";
  `);
  const { status, output } = typeCheck(["mistakes.ts"]);
  assert.notEqual(status, 0);
  const lines = [...output.matchAll(/mistakes\.ts\((\d+),\d+\): error TS\d+/g)].map((match) => Number(match[1]));
  assert.deepEqual([...new Set(lines)].sort((a, b) => a - b), [4, 5, 6, 9, 10], output);
});

test("the Node entry as installed: the key command's pair signs a link that node:crypto verifies, and its types check", () => {
  // The command as npm installs it (node_modules/.bin), run twice: the second
  // run must not replace the owner's key.
  const bin = path.join(project, "node_modules", ".bin", "zanfiro-start-keys");
  execFileSync(bin, ["keys"], { cwd: project, stdio: ["ignore", "pipe", "pipe"] });
  const privateBefore = fs.readFileSync(path.join(project, "keys", "start-key.pem"), "utf8");
  const again = spawnSync(bin, ["keys"], { cwd: project, encoding: "utf8" });
  assert.equal(again.status, 1, again.stdout + again.stderr);
  assert.match(again.stderr, /EEXIST/);
  assert.equal(fs.readFileSync(path.join(project, "keys", "start-key.pem"), "utf8"), privateBefore);
  assert.equal(fs.statSync(path.join(project, "keys", "start-key.pem")).mode & 0o777, 0o600);

  write("sign.mjs", `
    import fs from "node:fs";
    import crypto from "node:crypto";
    import { createStartLink } from ${JSON.stringify(PACKAGE + "/node")};
    const link = createStartLink({ privateKey: fs.readFileSync("keys/start-key.pem"), userId: "anna" });
    const [header, claims, signature] = link.slice(link.indexOf("=") + 1).split(".");
    const publicKey = crypto.createPublicKey(fs.readFileSync("keys/start-keys.pem"));
    console.log(JSON.stringify({
      link, verified: crypto.verify("sha256", Buffer.from(header + "." + claims),
        { key: publicKey, dsaEncoding: "ieee-p1363" }, Buffer.from(signature, "base64url")),
      sub: JSON.parse(Buffer.from(claims, "base64url")).sub,
    }));
  `);
  const signed = JSON.parse(execFileSync(process.execPath, ["sign.mjs"], { cwd: project, encoding: "utf8" }));
  assert.match(signed.link, /^zanfiro-web-launcher:\/\/start\?token=[\w-]+\.[\w-]+\.[\w-]+$/);
  assert.equal(signed.verified, true);
  assert.equal(signed.sub, "anna");

  write("server.ts", `
    import { createStartLink, generateStartKeys, startKeyId, type StartLinkRequest } from ${JSON.stringify(PACKAGE + "/node")};
    const { privateKeyPem, publicKeyPem, kid } = generateStartKeys();
    const request: StartLinkRequest = { privateKey: privateKeyPem, userId: "anna", origin: "https://shop.example", ttlSeconds: 60 };
    export const link: string = createStartLink(request);
    export const same: boolean = startKeyId(publicKeyPem) === kid;
    // @ts-expect-error the user id is required
    createStartLink({ privateKey: privateKeyPem });
    // @ts-expect-error a lifetime is a number of seconds
    createStartLink({ ...request, ttlSeconds: "60" });
  `);
  const typeRoots = path.join(SOURCE_ROOT, "tests/browser/node_modules/@types");
  write("tsconfig.json", JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, target: "es2022", lib: ["es2022"], module: "nodenext", moduleResolution: "nodenext",
      types: ["node"], typeRoots: [typeRoots], skipLibCheck: true,
    },
    files: ["server.ts"],
  }));
  const run = spawnSync(process.execPath, [TSC, "-p", project], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
