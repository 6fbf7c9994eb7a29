// Start links end to end in a real browser (ZWL_ENGINE: chromium or
// firefox), headful under Xvfb: the owner's example server over https on a
// public address signs the links, the page's loopback is blocked (the user
// denied the loopback-network permission), the user's click opens the start
// link, the browser hands it to the scheme's handler (the project's desktop
// file in the test's own XDG folders, Exec= the launcher under test), and
// the launcher starts the fake zanfiro with the signed-in user's id.
//
// The browser is pre-approved for the scheme by the profile's own settings,
// or by the policy template of docs/policies/ placed where the browser looks
// for it. That needs /etc to be the test's own: run it through
// private-network.sh with ZWL_PRIVATE_ETC=1 (browser.cmake does), which
// puts an overlay over /etc in a mount namespace of its own.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import puppeteer from "puppeteer-core";

import { generateStartKeys } from "../../client/zanfiro-start-link.mjs";
import { createOwnerServer } from "../../examples/server.mjs";
import { LauncherHome, PUBLIC_HOST, SOURCE_ROOT, artifactPath, makeCertificate, screenshotWholeScreen, sleep, waitUntil } from "./support.mjs";

const ENGINE = process.env.ZWL_ENGINE;
if (ENGINE !== "chromium" && ENGINE !== "firefox") throw new Error("ZWL_ENGINE must be chromium or firefox");
const SCHEME = "zanfiro-web-launcher";
const DESKTOP_FILE = "zanfiroWebLauncher-url.desktop";
const USER_IDS = JSON.parse(fs.readFileSync(path.join(SOURCE_ROOT, "tests/fixtures/user-ids.json"), "utf8")).ids;
const STATE_TIMEOUT_MS = 15000;
// A case that hangs fails alone, and the others still run and clean up.
const CASE_TIMEOUT_MS = 90000;
const START_TIMEOUT_MS = 15000;
// Long enough for xdg-open or GIO to run the handler, had it been given a link.
const QUIET_MS = 3000;

const POLICY_PATHS = {
  chromium: "/etc/chromium/policies/managed/zanfiro.json",
  firefox: "/etc/firefox/policies/policies.json",
};
const POLICY_TEMPLATES = { chromium: "chromium.json", firefox: "firefox-policies.json" };

for (const name of ["DISPLAY"]) {
  if (!process.env[name]) throw new Error(`${name} is not set: run under xvfb-run (browser.cmake does)`);
}

// --- the owner's site ----------------------------------------------------------

// The example server over https at https://public.test:<port>, which the
// browser is told is a public address. Every link it signs is kept;
// slowStarts holds delays (ms) for the next requests of a link, a slow
// server's.
class Site {
  async start(privateKeyPem) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), "zwl-site-"));
    this.links = [];
    this.slowStarts = [];
    let handler;
    this.server = https.createServer(makeCertificate(this.folder), async (request, response) => {
      if (request.url === "/start-link") {
        const delay = this.slowStarts.shift();
        if (delay) await sleep(delay);
        const end = response.end.bind(response);
        response.end = (body, ...rest) => {
          if (response.statusCode === 200) this.links.push(JSON.parse(String(body)).link);
          return end(body, ...rest);
        };
      }
      return handler(request, response);
    });
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = this.server.address().port;
    this.origin = `https://${PUBLIC_HOST}:${this.port}`;
    handler = createOwnerServer({ privateKey: privateKeyPem, origin: this.origin });
  }

  url(route) {
    return this.origin + route;
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

// --- the desktop: the scheme's handler and the owner's key ---------------------

// The launcher as `make install` installs it (cmake --install of the build
// under test) into a prefix of the home's, whose share/ the desktop's
// XDG_DATA_DIRS names: its desktop file for the scheme, Exec= the installed
// launcher, and the desktop database that the install updates. The owner's
// public key goes into the home's start-keys.pem.
function installHandler(home, publicKeyPem, { findable = true } = {}) {
  const prefix = path.join(home.root, "prefix");
  execFileSync(process.env.ZWL_CMAKE || "cmake", ["--install", requiredEnv("ZWL_BUILD_DIR"), "--prefix", prefix],
    { stdio: ["ignore", "pipe", "pipe"] });
  const desktopFile = fs.readFileSync(path.join(prefix, "share", "applications", DESKTOP_FILE), "utf8");
  assert.ok(desktopFile.includes(`Exec=${prefix}/bin/zanfiroWebLauncher --open-url %u`), desktopFile);
  // A prefix outside the desktop's XDG_DATA_DIRS: installed, found by nobody.
  if (findable) home.dataDirs = `${prefix}/share`;
  const keys = path.join(home.configHome, "zanfiro");
  fs.mkdirSync(keys, { recursive: true });
  fs.writeFileSync(path.join(keys, "start-keys.pem"), publicKeyPem);
}

// --- the browser ------------------------------------------------------------------

// Places the docs/ policy template for this engine, the example origin
// replaced by the site's, where the browser reads it (in this namespace's
// own /etc); returns what it placed.
function placePolicy(site) {
  const file = POLICY_PATHS[ENGINE];
  const text = fs.readFileSync(path.join(SOURCE_ROOT, "docs/policies", POLICY_TEMPLATES[ENGINE]), "utf8")
    .replaceAll("https://shop.example.com", site.origin)
    .replaceAll("shop.example.com", PUBLIC_HOST);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  return file;
}

function requiredEnv(name) {
  if (!process.env[name]) throw new Error(`${name} is not set (the tests are run by ctest, see tests/browser/browser.cmake)`);
  return process.env[name];
}

function browserEnvironment(home) {
  const env = home.environment();
  // Where a desktop finds installed applications: the test's prefix first.
  if (home.dataDirs) env.XDG_DATA_DIRS = `${home.dataDirs}:${process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"}`;
  // xdg-open does nothing here under a desktop it has no opener for.
  delete env.XDG_CURRENT_DESKTOP;
  // A link that no handler takes, xdg-open hands to a web browser ($BROWSER,
  // else x-www-browser: here Firefox, which would then stay open beside the
  // test); true takes it and does nothing.
  env.BROWSER = "true";
  return env;
}

// Launches the engine for the site, with the loopback-network permission
// denied for it unless deny is false. approve: pre-approve the scheme for
// the site in the profile's own settings.
async function launchBrowser(home, site, { approve, deny = true }) {
  const env = browserEnvironment(home);
  let browser;
  if (ENGINE === "chromium") {
    const profile = path.join(home.root, "chromium-profile");
    fs.mkdirSync(path.join(profile, "Default"), { recursive: true });
    if (approve) {
      fs.writeFileSync(path.join(profile, "Default", "Preferences"), JSON.stringify({
        protocol_handler: { allowed_origin_protocol_pairs: { [site.origin]: { [SCHEME]: true } } },
      }));
    }
    browser = await puppeteer.launch({
      browser: "chrome",
      executablePath: process.env.ZWL_CHROMIUM || "/usr/bin/chromium",
      headless: false,
      userDataDir: profile,
      env,
      acceptInsecureCerts: true,
      args: [
        "--no-sandbox",
        `--host-resolver-rules=MAP ${PUBLIC_HOST} 127.0.0.1`,
        `--ip-address-space-overrides=127.0.0.1:${site.port}=public`,
      ],
    });
  } else {
    const prefs = {
      "network.dns.localDomains": PUBLIC_HOST,
      "network.lna.enabled": true,
      "network.lna.blocking": true,
      "network.lna.address_space.public.override": `127.0.0.1:${site.port}`,
      // A question nobody answers fails after 1 s, not the user's 300 s.
      "network.lna.prompt.timeout": 1000,
    };
    if (approve) prefs[`network.protocol-handler.external.${SCHEME}`] = true;
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.ZWL_FIREFOX || "/usr/lib/firefox-esr/firefox-esr",
      headless: false,
      env,
      acceptInsecureCerts: true,
      extraPrefsFirefox: prefs,
    });
  }
  if (deny) {
    await browser.defaultBrowserContext().setPermission(site.origin,
      { permission: { name: "loopback-network" }, state: "denied" });
  }
  return browser;
}

// --- the cases ---------------------------------------------------------------------

let keys;
let site;
let home;
let browser;
let page;
let policyFile;
const consoleLines = [];

before(() => {
  keys = generateStartKeys();
});

beforeEach(async () => {
  site = new Site();
  await site.start(keys.privateKeyPem);
  home = new LauncherHome();
  consoleLines.length = 0;
});

afterEach(async () => {
  await browser?.close();
  browser = undefined;
  if (policyFile) fs.rmSync(policyFile, { force: true });
  policyFile = undefined;
  await site?.stop();
  await home?.cleanup();
});

after(() => {});

async function openPage() {
  [page] = await browser.pages();
  page ??= await browser.newPage();
  page.on("console", (message) => consoleLines.push(message.text()));
}

async function pageState() {
  return page.evaluate(() => {
    const status = document.getElementById("status");
    return { state: status.dataset.state, reason: status.dataset.reason, text: status.innerText };
  });
}

async function expectState(state) {
  const shown = await waitUntil(async () => {
    const now = await pageState();
    return now.state === state ? now : null;
  }, STATE_TIMEOUT_MS, 50);
  if (!shown) assert.fail(`the page should show "${state}" but shows ${JSON.stringify(await pageState())}`);
  return shown;
}

// Signs in on the site's login page and waits for the example page, which
// finds the loopback blocked and offers the start link.
async function signInAndOpen(userId) {
  await page.goto(site.url("/examples/login.html"));
  await page.type("#user", userId);
  await Promise.all([page.waitForNavigation(), page.click("#sign-in")]);
  assert.equal(page.url(), site.url("/examples/index.html"));
  const blocked = await expectState("blocked");
  assert.match(blocked.text, /You can still start zanfiro/);
  // What the page sees from here on: does it stay, and does it lose focus
  // (the browser's question)?
  await page.evaluate(() => {
    window.stayedHere = true;
    window.seen = [];
    for (const name of ["beforeunload", "blur", "pagehide"]) addEventListener(name, () => window.seen.push(name));
  });
}

async function pageStayed() {
  assert.equal(page.url(), site.url("/examples/index.html"));
  return page.evaluate(() => ({ stayed: window.stayedHere === true, seen: window.seen }));
}

async function expectStarted(userIds) {
  const started = await waitUntil(() => home.fakeStarts().length >= userIds.length, START_TIMEOUT_MS, 100);
  assert.ok(started, `zanfiro started ${home.fakeStarts().length} times, not ${userIds.length}; launcher log:\n${home.readLog()}` +
    `\nbrowser console:\n${consoleLines.join("\n")}`);
  return home.fakeStarts().map((argv) => argv.slice(1));
}

function argumentFor(userId) {
  return USER_IDS.find((entry) => entry.id === userId).argument;
}

describe(`${ENGINE}: the loopback denied, the start link opens zanfiro`, () => {
  test("pre-approved by the profile: one click, the launcher starts zanfiro with the signed-in user's id", { timeout: CASE_TIMEOUT_MS }, async () => {
    const userId = "Zoë";
    installHandler(home, keys.publicKeyPem);
    browser = await launchBrowser(home, site, { approve: true });
    await openPage();
    await signInAndOpen(userId);
    await page.click("#start");
    const opened = await expectState("link-opened");
    assert.equal(opened.reason, "BLOCKED_BY_BROWSER");
    // The page cannot know whether zanfiro started; it points to where the
    // answer is.
    assert.match(opened.text, /cannot see what happens next/);
    assert.match(opened.text, /~\/\.local\/share\/zanfiro\/log\/zanfiroWebLauncher\.log/);
    assert.deepEqual(await expectStarted([userId]), [[argumentFor(userId)]]);
    assert.equal(site.links.length, 1);
    const { stayed, seen } = await pageStayed();
    assert.ok(stayed, "the page was left");
    // Approved: no question, so no blur; beforeunload fires, nothing unloads.
    assert.deepEqual(seen, ["beforeunload"]);
    await page.screenshot({ path: artifactPath("start-link-opened") });
    // The launcher logs the link's jti, never the token.
    const [, claims, signature] = site.links[0].slice(site.links[0].indexOf("=") + 1).split(".");
    const { jti } = JSON.parse(Buffer.from(claims, "base64url").toString("utf8"));
    const log = home.readLog();
    assert.ok(log.includes(jti), log);
    assert.ok(!log.includes(signature) && !log.includes(claims), log);
    if (ENGINE === "chromium") assert.ok(consoleLines.some((line) => line.startsWith(`Launched external handler for '${SCHEME}://start?token=`)), consoleLines.join("\n"));
  });

  test("pre-approved by the docs/ policy template instead: the same, without the profile's setting", { timeout: CASE_TIMEOUT_MS }, async () => {
    const userId = "a b+c&d=e";
    installHandler(home, keys.publicKeyPem);
    policyFile = placePolicy(site);
    browser = await launchBrowser(home, site, { approve: false });
    await openPage();
    await signInAndOpen(userId);
    await page.click("#start");
    await expectState("link-opened");
    assert.deepEqual(await expectStarted([userId]), [[argumentFor(userId)]]);
    assert.equal((await pageStayed()).stayed, true);
  });

  test("one more click: called without the user's click, the client asks for one, and openLink in it opens the link", { timeout: CASE_TIMEOUT_MS }, async () => {
    const userId = "42";
    installHandler(home, keys.publicKeyPem);
    browser = await launchBrowser(home, site, { approve: true });
    await openPage();
    await signInAndOpen(userId);
    // Not a click: the page calls startZanfiro on its own, as after a
    // long wait, and gets the outcome that asks for a click.
    const first = await page.evaluate(async () => {
      const { startZanfiro } = await import("/client/zanfiro-launcher.mjs");
      // The automation's call may count as a click: let that run out first
      // (Chromium and Firefox keep an activation for 5 s).
      while (navigator.userActivation.isActive) await new Promise((resolve) => setTimeout(resolve, 250));
      let asked = 0;
      const startLink = async () => {
        asked += 1;
        const response = await fetch("/start-link", { method: "POST" });
        return (await response.json()).link;
      };
      const result = await startZanfiro("ignored: the site signs its session's user", { startLink });
      const button = document.createElement("button");
      button.id = "one-more-click";
      button.textContent = "Open zanfiro";
      button.addEventListener("click", async () => {
        window.again = (await result.openLink()).outcome;
      });
      document.body.append(button);
      return { outcome: result.outcome, reason: result.reason, asked, active: navigator.userActivation.isActive };
    });
    assert.deepEqual(first, { outcome: "LINK_NEEDS_CLICK", reason: "BLOCKED_BY_BROWSER", asked: 0, active: false });
    await sleep(QUIET_MS);
    assert.equal(home.fakeStarts().length, 0);
    await page.click("#one-more-click");
    assert.equal(await waitUntil(() => page.evaluate(() => window.again), STATE_TIMEOUT_MS, 50), "LINK_OPENED");
    assert.deepEqual(await expectStarted([userId]), [[argumentFor(userId)]]);
  });
});

describe(`${ENGINE}: the example page when the link comes too late for the click`, () => {
  test("the site signs slowly: the page asks for one more click, and its button opens the link", { timeout: CASE_TIMEOUT_MS }, async () => {
    const userId = "quote\"and'apos";
    installHandler(home, keys.publicKeyPem);
    browser = await launchBrowser(home, site, { approve: true });
    await openPage();
    await signInAndOpen(userId);
    // Longer than a click's activation (5 s in both engines).
    site.slowStarts.push(6500);
    await page.click("#start");
    // Waited for in the page: puppeteer's calls into a Chromium page count
    // as a user's gesture, and polling with them would keep the click alive.
    await page.waitForSelector('#status[data-state="link-needs-click"]', { timeout: STATE_TIMEOUT_MS });
    const asked = await pageState();
    assert.match(asked.text, /One more click/);
    await page.screenshot({ path: artifactPath("start-link-needs-click") });
    assert.equal(home.fakeStarts().length, 0);
    await page.click("#open-link");
    await expectState("link-opened");
    assert.deepEqual(await expectStarted([userId]), [[argumentFor(userId)]]);
    // The late link was never opened; the click's own link was.
    assert.equal(site.links.length, 2);
    assert.ok(home.readLog().includes(JSON.parse(Buffer.from(site.links[1].split(".")[1], "base64url")).jti));
  });
});

describe(`${ENGINE}: without approval the browser asks first`, () => {
  test("registered but neither approved by the profile nor by policy: nothing starts while the question is open", { timeout: CASE_TIMEOUT_MS }, async () => {
    installHandler(home, keys.publicKeyPem);
    browser = await launchBrowser(home, site, { approve: false });
    await openPage();
    await signInAndOpen("user_7.a-b");
    await page.click("#start");
    await expectState("link-opened");
    await sleep(QUIET_MS);
    assert.equal(home.fakeStarts().length, 0, "handed over without asking");
    // The browser's question, in its own window: what the user reads.
    screenshotWholeScreen("start-link-question");
    const { stayed, seen } = await pageStayed();
    assert.equal(stayed, true);
    // Chromium's question takes the focus from the page.
    if (ENGINE === "chromium") assert.ok(seen.includes("blur"), JSON.stringify(seen));
  });
});

describe(`${ENGINE}: the docs/ policy template lets the site reach the loopback`, () => {
  test("with the policy, no permission question: the page finds the launcher and starts zanfiro over the loopback", { timeout: CASE_TIMEOUT_MS }, async () => {
    await home.start();
    policyFile = placePolicy(site);
    browser = await launchBrowser(home, site, { approve: false, deny: false });
    await openPage();
    await page.goto(site.url("/examples/login.html"));
    await page.type("#user", "张伟");
    await Promise.all([page.waitForNavigation(), page.click("#sign-in")]);
    // Firefox's permission still reads "prompt" under the policy, so the
    // page first explains a question that then never comes.
    if ((await expectState(ENGINE === "firefox" ? "permission-needed" : "installed")).state === "permission-needed") {
      await page.click("#check");
    }
    await expectState("installed");
    await page.click("#start");
    await expectState("started");
    assert.deepEqual(await expectStarted(["张伟"]), [[argumentFor("张伟")]]);
    assert.equal(site.links.length, 0, "a start link was asked for");
  });

  test("without it, the same page must first ask the user", { timeout: CASE_TIMEOUT_MS }, async () => {
    await home.start();
    browser = await launchBrowser(home, site, { approve: false, deny: false });
    await openPage();
    await page.goto(site.url("/examples/login.html"));
    await page.type("#user", "Иван");
    await Promise.all([page.waitForNavigation(), page.click("#sign-in")]);
    await expectState("permission-needed");
    if (ENGINE === "firefox") {
      // Its question goes unanswered (1 s here): blocked.
      await page.click("#check");
      await expectState("blocked");
    }
  });
});

describe(`${ENGINE}: no program handles the scheme`, () => {
  test("installed with a prefix outside XDG_DATA_DIRS: the browser finds no handler, as if none were installed", { timeout: CASE_TIMEOUT_MS }, async () => {
    installHandler(home, keys.publicKeyPem, { findable: false });
    browser = await launchBrowser(home, site, { approve: true });
    await openPage();
    await signInAndOpen("42");
    await page.click("#start");
    await expectState("link-opened");
    await sleep(QUIET_MS);
    assert.equal(home.fakeStarts().length, 0, "a handler outside XDG_DATA_DIRS was found");
    assert.equal(home.readLog(), "", "the launcher was started");
    screenshotWholeScreen("start-link-prefix-outside-data-dirs");
  });

  test("the page stays where it is, says it asked the browser, and nothing starts", { timeout: CASE_TIMEOUT_MS }, async () => {
    // No desktop file and no approval: what a user without zanfiro meets.
    browser = await launchBrowser(home, site, { approve: false });
    await openPage();
    await signInAndOpen("mario.rossi@example.com");
    await page.click("#start");
    await expectState("link-opened");
    await sleep(QUIET_MS);
    const { stayed, seen } = await pageStayed();
    assert.ok(stayed, "the page was left");
    await page.screenshot({ path: artifactPath("start-link-unhandled") });
    screenshotWholeScreen("start-link-unhandled-screen");
    assert.equal(home.fakeStarts().length, 0);
    // Chromium still shows its question (the page loses focus to it);
    // Firefox does nothing at all. Neither unloads the page.
    assert.deepEqual(seen, ENGINE === "chromium" ? ["beforeunload", "blur"] : ["beforeunload"], JSON.stringify(seen));
  });
});
