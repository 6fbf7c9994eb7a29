// The policy templates in docs/policies/ for the owner's IT: valid JSON and
// .reg, the policy names and value shapes the browsers take. Firefox's
// template is checked against the policy schema of the Firefox installed
// here (read from its omni.ja); the Chromium family's against the shapes
// Chromium documents (lists of URL patterns; a list of {protocol,
// allowed_origins} with a lower-case scheme and origin patterns without a
// path). The .reg file must say, for each browser, what the Linux JSON says,
// and Wine's reg import must take it as the parser here reads it.
// tests/browser/start_links.test.mjs loads the Chromium and Firefox
// templates into the real browsers.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { SOURCE_ROOT } from "./support.mjs";

const POLICIES = path.join(SOURCE_ROOT, "docs/policies");
const FIREFOX_OMNI = process.env.ZWL_FIREFOX_OMNI || "/usr/lib/firefox-esr/browser/omni.ja";
const SCHEME = "zanfiro-web-launcher";
const URL_LIST_POLICIES = ["LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"];

function readJson(name) {
  return JSON.parse(fs.readFileSync(path.join(POLICIES, name), "utf8"));
}

// An origin as a Chromium URL pattern names one: scheme, host, optional
// port, nothing after it (a path is refused by AutoLaunchProtocolsFromOrigins).
const ORIGIN_PATTERN = /^https:\/\/(\[\*\.\])?[a-z0-9-]+(\.[a-z0-9-]+)+(:\d{1,5})?$/;

function checkChromiumPolicies(policies, where) {
  assert.deepEqual(Object.keys(policies).sort(), ["AutoLaunchProtocolsFromOrigins", ...URL_LIST_POLICIES].sort(), where);
  for (const name of URL_LIST_POLICIES) {
    assert.ok(Array.isArray(policies[name]) && policies[name].length > 0, `${where}: ${name} is a list`);
    for (const pattern of policies[name]) assert.match(pattern, ORIGIN_PATTERN, `${where}: ${name}`);
  }
  const autoLaunch = policies.AutoLaunchProtocolsFromOrigins;
  assert.ok(Array.isArray(autoLaunch) && autoLaunch.length === 1, `${where}: AutoLaunchProtocolsFromOrigins is a list of one`);
  const [entry] = autoLaunch;
  assert.deepEqual(Object.keys(entry).sort(), ["allowed_origins", "protocol"], where);
  // Chromium: the scheme alone, lower case, no ":" or "//".
  assert.equal(entry.protocol, SCHEME, where);
  assert.ok(Array.isArray(entry.allowed_origins) && entry.allowed_origins.length > 0, where);
  for (const origin of entry.allowed_origins) assert.match(origin, ORIGIN_PATTERN, `${where}: allowed_origins`);
  // The sites allowed the loopback are the sites whose links open unasked.
  assert.deepEqual(policies.LoopbackNetworkAllowedForUrls, entry.allowed_origins, where);
  assert.deepEqual(policies.LocalNetworkAccessAllowedForUrls, entry.allowed_origins, where);
}

test("Chromium, Chrome and Edge on Linux: the JSON's policies and their shapes", () => {
  checkChromiumPolicies(readJson("chromium.json"), "chromium.json");
});

// --- Firefox: the installed browser's own schema -----------------------------

function firefoxSchema() {
  const script = "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(" +
    "'modules/policies/policies-schema.json').decode())";
  return JSON.parse(execFileSync("python3", ["-c", script, FIREFOX_OMNI], { encoding: "utf8" }));
}

// The part of JSON Schema that Firefox's policy schema uses for these
// policies: type, properties (no others allowed), items, required, $ref,
// pattern, contentMediaType (JSON given as text on Windows: parsed here).
function validate(value, schema, root, where) {
  if (schema.$ref) return validate(value, root.definitions[schema.$ref.replace("#/definitions/", "")], root, where);
  const types = { object: (v) => v !== null && typeof v === "object" && !Array.isArray(v), array: Array.isArray,
    string: (v) => typeof v === "string", boolean: (v) => typeof v === "boolean", number: (v) => typeof v === "number",
    integer: Number.isInteger };
  if (schema.type) assert.ok(types[schema.type](value), `${where}: not of type ${schema.type}: ${JSON.stringify(value)}`);
  if (schema.pattern) assert.match(value, new RegExp(schema.pattern), where);
  if (schema.type === "object") {
    for (const key of schema.required ?? []) assert.ok(key in value, `${where}: ${key} is required`);
    for (const [key, member] of Object.entries(value)) {
      assert.ok(schema.properties && key in schema.properties, `${where}: ${key} is not a member Firefox knows`);
      validate(member, schema.properties[key], root, `${where}.${key}`);
    }
  }
  if (schema.type === "array") value.forEach((item, index) => validate(item, schema.items, root, `${where}[${index}]`));
}

test("Firefox's policies.json: every policy and member as the installed Firefox's schema has it", () => {
  const schema = firefoxSchema();
  const file = readJson("firefox-policies.json");
  assert.deepEqual(Object.keys(file), ["policies"]);
  assert.deepEqual(Object.keys(file.policies).sort(), ["AutoLaunchProtocolsFromOrigins", "LocalNetworkAccess"]);
  for (const [name, value] of Object.entries(file.policies)) {
    assert.ok(name in schema.properties, `${name} is not a policy of this Firefox`);
    validate(value, schema.properties[name], schema, name);
  }
  const [entry] = file.policies.AutoLaunchProtocolsFromOrigins;
  assert.equal(entry.protocol, SCHEME);
  // Firefox takes origins here and host names in SkipDomains: the same sites.
  assert.deepEqual(file.policies.LocalNetworkAccess.SkipDomains, entry.allowed_origins.map((origin) => new URL(origin).hostname));
  assert.deepEqual(entry.allowed_origins, readJson("chromium.json").AutoLaunchProtocolsFromOrigins[0].allowed_origins);

  // The check itself: a misspelt member or a wrong shape fails it.
  for (const wrong of [{ SkipDomain: ["a.example"] }, { SkipDomains: "a.example" }, { Enabled: "true" }]) {
    assert.throws(() => validate(wrong, schema.properties.LocalNetworkAccess, schema, "LocalNetworkAccess"));
  }
  assert.throws(() => validate([{ protocol: SCHEME, allowed_origins: ["https://a.example/path"] }],
    schema.properties.AutoLaunchProtocolsFromOrigins, schema, "AutoLaunchProtocolsFromOrigins"));
});

// --- Windows: the .reg file ----------------------------------------------------

// Parses a .reg file of version 5 into { key: { name: value } } (string
// values only, the only kind the template has); fails on anything else.
function parseReg(text) {
  assert.ok(!text.includes("\n") || /^[^\n]*\r\n/.test(text), "CRLF line ends");
  const lines = text.split("\r\n");
  assert.equal(lines[0], "Windows Registry Editor Version 5.00");
  const keys = {};
  let key = null;
  for (const [index, line] of lines.slice(1).entries()) {
    const where = `line ${index + 2}: ${line}`;
    assert.ok(!line.includes("\n") && !line.includes("\r"), where);
    if (line === "" || line.startsWith(";")) continue;
    const section = /^\[(HKEY_LOCAL_MACHINE\\[^\]]+)\]$/.exec(line);
    if (section) {
      key = section[1];
      assert.ok(!(key in keys), `${where}: key twice`);
      keys[key] = {};
      continue;
    }
    const value = /^"((?:[^"\\]|\\.)+)"="((?:[^"\\]|\\.)*)"$/.exec(line);
    assert.ok(value && key, `${where}: not a string value`);
    const unescape = (s) => s.replace(/\\(.)/g, (_, c) => {
      assert.ok(c === "\\" || c === '"', `${where}: escape \\${c}`);
      return c;
    });
    keys[key][unescape(value[1])] = unescape(value[2]);
  }
  return keys;
}

test("Chrome, Chromium and Edge on Windows: the .reg file sets, for each, what the Linux JSON says", () => {
  const bytes = fs.readFileSync(path.join(POLICIES, "chromium-windows.reg"));
  assert.ok(bytes.every((byte) => byte < 0x80), "ASCII only: reg import reads it in any code page");
  const keys = parseReg(bytes.toString("ascii"));
  const expected = readJson("chromium.json");
  const roots = ["Google\\Chrome", "Chromium", "Microsoft\\Edge"].map((name) => `HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\${name}`);
  const allowedKeys = roots.flatMap((root) => [root, ...URL_LIST_POLICIES.map((name) => `${root}\\${name}`)]);
  assert.deepEqual(Object.keys(keys).sort(), allowedKeys.sort());
  for (const root of roots) {
    // A dictionary policy is one string value holding its JSON; a list
    // policy a key of its own with the values "1", "2", ...
    assert.deepEqual(Object.keys(keys[root]), ["AutoLaunchProtocolsFromOrigins"], root);
    const policies = { AutoLaunchProtocolsFromOrigins: JSON.parse(keys[root].AutoLaunchProtocolsFromOrigins) };
    for (const name of URL_LIST_POLICIES) {
      const values = keys[`${root}\\${name}`];
      assert.deepEqual(Object.keys(values), values ? Object.keys(values).map((_, i) => String(i + 1)) : [], `${root}\\${name}`);
      policies[name] = Object.values(values);
    }
    checkChromiumPolicies(policies, root);
    assert.deepEqual(policies, expected, root);
  }
});

// What Windows' own importer makes of the file: Wine's reg.exe imports it
// into a throw-away prefix, and reg query reads every key back.
test("Wine's reg import takes the .reg file, and reg query reads back what the parser read", () => {
  const regPath = path.join(POLICIES, "chromium-windows.reg");
  const expected = parseReg(fs.readFileSync(regPath, "ascii"));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zwl-policy-wine-"));
  const env = { ...process.env, WINEPREFIX: path.join(folder, "prefix"), WINEDEBUG: "-all", WINEDLLOVERRIDES: "mscoree,mshtml=" };
  delete env.DISPLAY;
  const wine = (...args) => execFileSync("wine", args, { env, encoding: "utf8", timeout: 180000, stdio: ["ignore", "pipe", "pipe"] });
  try {
    wine("reg", "import", "Z:" + regPath.replaceAll("/", "\\"));
    const read = {};
    for (const root of ["Google\\Chrome", "Chromium", "Microsoft\\Edge"]) {
      let key = null;
      for (const line of wine("reg", "query", `HKLM\\SOFTWARE\\Policies\\${root}`, "/s").split(/\r?\n/)) {
        if (line.startsWith("HKEY_")) {
          key = line.toUpperCase();
          read[key] = {};
        } else if (line.startsWith("    ")) {
          const [name, type, ...value] = line.slice(4).split("    ");
          assert.equal(type, "REG_SZ", line);
          read[key][name] = value.join("    ");
        }
      }
    }
    const upper = Object.fromEntries(Object.entries(expected).map(([key, values]) => [key.toUpperCase(), values]));
    assert.deepEqual(read, upper);
  } finally {
    try {
      execFileSync("wineserver", ["-k"], { env, stdio: "ignore", timeout: 30000 });
    } catch {
      // no server left
    }
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
