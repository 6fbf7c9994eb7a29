// The example page and the client in one browser engine (ZWL_ENGINE:
// chromium, firefox or webkit) against the real launcher: pages on this
// computer, a public https page with and without the loopback-network
// permission, the user id as the desktop program reads it, and the
// launcher's list of allowed origins. One list of cases for every engine;
// a case an engine cannot have is skipped with the reason. A screenshot of
// the page in each state goes to ZWL_BROWSER_ARTIFACTS as <engine>-<state>.png.

import assert from "node:assert/strict";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import { ENGINES } from "./engines.mjs";
import { LauncherHome, WebServers, artifactPath, logEntries, sleep, waitUntil } from "./support.mjs";

const engine = ENGINES[process.env.ZWL_ENGINE];
if (!engine) throw new Error(`ZWL_ENGINE must be one of ${Object.keys(ENGINES).join(", ")}`);

const EXAMPLE = "examples/index.html";
const STATE_TIMEOUT_MS = 10000;
// The client's own time-out for an answer (DEFAULT_TIMEOUT_MS in
// client/zanfiro-launcher.js), which the example page keeps.
const CLIENT_TIMEOUT_MS = 15000;
// The launcher starts the desktop program at most once per three clock
// seconds; a start is sure to be outside the window this long after the last.
const START_WINDOW_MS = 4000;

// What the client reports when a public https page's request got no answer
// and the user has not let the page through. Chromium and Firefox know the
// loopback-network permission, so they can tell; WebKit blocks the request
// as mixed content and lets the page ask nothing, so nobody can.
const PUBLIC_UNANSWERED = {
  chromium: { code: "BLOCKED_BY_BROWSER", state: "blocked", text: /browser blocked this page/ },
  firefox: { code: "BLOCKED_BY_BROWSER", state: "blocked", text: /browser blocked this page/ },
  webkit: {
    code: "BLOCKED_OR_NOT_RUNNING", state: "unreachable-from-secure-page",
    text: /could not be reached from this page[\s\S]*may block secure pages[\s\S]*start zanfiro from your computer's menu/,
  },
};
const NO_PERMISSION = "WebKit has no loopback-network permission to grant or deny";

let servers;
let browser;
let home;
let session;

before(async () => {
  servers = new WebServers();
  await servers.start();
  browser = await engine.launch(servers);
});

after(async () => {
  await browser?.close();
  await servers?.stop();
});

beforeEach(() => {
  home = new LauncherHome();
});

afterEach(async () => {
  await session?.close();
  session = undefined;
  await home?.cleanup();
});

async function openPage(url, options) {
  session = await browser.newSession(options);
  await session.open(url);
  return session;
}

function pageState() {
  return session.evaluate(() => {
    const status = document.getElementById("status");
    return { state: status.dataset.state, text: status.innerText };
  });
}

// Waits until the page shows the state, and returns the page's text.
async function expectState(state) {
  const shown = await waitUntil(async () => {
    const now = await pageState();
    return now.state === state ? now : null;
  }, STATE_TIMEOUT_MS, 50);
  if (!shown) {
    const now = await pageState();
    assert.fail(`the page should show "${state}" but shows "${now.state}": ${now.text}\nlauncher log:\n${home.readLog()}`);
  }
  return shown.text;
}

async function screenshot(name) {
  await session.screenshot(artifactPath(name));
}

// The client's own outcome in the open page: "answered" or the error code.
function clientOutcome() {
  return session.evaluate(async () => {
    const client = await import("/client/zanfiro-launcher.mjs");
    try {
      await client.getAppStatus();
      return "answered";
    } catch (error) {
      return error.code;
    }
  });
}

function startFromPage(userId) {
  return session.evaluate(async (id) => {
    const client = await import("/client/zanfiro-launcher.mjs");
    return (await client.startZanfiro(id)).message;
  }, userId);
}

function messages(level) {
  return logEntries(home.readLog()).filter(([l]) => l === level).map(([, text]) => text);
}

function responsesLogged() {
  return messages(0).filter((m) => m.startsWith("response: ")).length;
}

function allowedOriginsPath() {
  return path.join(home.configHome, "zanfiro", "allowed-origins.txt");
}

async function waitForStarts(count) {
  assert.ok(await waitUntil(() => home.fakeStarts().length >= count, STATE_TIMEOUT_MS),
    `zanfiro was started ${home.fakeStarts().length} times, not ${count}`);
}

describe(`${engine.name}: a page on this computer, no list of allowed origins`, () => {
  test("shows that zanfiro is installed and starts it once with the user id", async () => {
    await home.start();
    await openPage(servers.localUrl(EXAMPLE + "?user=" + encodeURIComponent("anna@example.com")));
    assert.match(await expectState("installed"), /zanfiro is installed on this computer/);
    await screenshot("installed");
    assert.ok(messages(0).includes(`Allowed origins: no list at ${allowedOriginsPath()}, every page allowed`),
      home.readLog());

    const firstPress = Date.now();
    await session.click("#start");
    assert.match(await expectState("started"), /zanfiro is starting/);
    await screenshot("started");
    await waitForStarts(1);
    assert.deepEqual(home.fakeStarts()[0].slice(1), ["-w=anna@example.com"]);

    // A second start inside the three-second window is answered as started
    // and starts nothing.
    await session.click("#start");
    assert.match(await expectState("started"), /zanfiro is starting/);
    assert.ok(Date.now() - firstPress < 2000, "the second start came too late to test the window");
    await sleep(500);
    assert.equal(home.fakeStarts().length, 1);
    assert.equal(messages(0).filter((m) => m === "[launchZanfiro] starting already done, wait!").length, 1);
    assert.equal(messages(0).filter((m) => m.startsWith("response: ") && m.includes("StartingZanfiro")).length, 2);
  });

  test("the desktop program receives the user id byte for byte as the guide says", async () => {
    // [id, the argument zanfiro receives], written out here rather than
    // computed by the client under test. Letters, digits and the usual
    // punctuation arrive as they are (HTTP inside an id too); blanks,
    // non-ASCII letters and what would end or change the value arrive
    // percent-encoded in UTF-8.
    const ids = [
      ["Zoë Müller", "-w=Zo%C3%AB%20M%C3%BCller"],
      ["a.b-c_d~e!$()*,;=:@/?[]{}|^`\\HTTP/1.1",
        "-w=a.b-c_d~e!$()*,;=:@/?[]{}|^`\\HTTP/1.1"],
      ["%41+&#'\"<>\t\u007f\u{1F600}\uD800z",
        "-w=%2541%2B%26%23%27%22%3C%3E%09%7F%F0%9F%98%80%EF%BF%BDz"],
    ];
    await home.start();
    await openPage(servers.localUrl(EXAMPLE));
    await expectState("installed");
    for (const [index, [id, argument]] of ids.entries()) {
      if (index > 0) await sleep(START_WINDOW_MS);
      assert.equal(await startFromPage(id), "StartingZanfiro");
      await waitForStarts(index + 1);
      assert.deepEqual(home.fakeStarts()[index].slice(1), [argument], `the id ${JSON.stringify(id)}`);
    }
  });

  // A refused connection is an answer: the page says so at once, not after
  // the client's time-out (15 s). The bound is a third of that time-out, so
  // that a loaded machine does not fail what only a wait for it would.
  test("says the helper is not running, long before the client's time-out, when the launcher is stopped", async () => {
    await home.start();
    await home.stop();
    session = await browser.newSession();
    const opened = Date.now();
    await session.open(servers.localUrl(EXAMPLE));
    assert.match(await expectState("not-running"), /helper is not running/);
    const elapsed = Date.now() - opened;
    assert.ok(elapsed < CLIENT_TIMEOUT_MS / 3, `the page took ${elapsed} ms to say so`);
    await screenshot("not-running");
    assert.equal(await clientOutcome(), "NOT_REACHABLE");
  });

  test("says zanfiro could not be started when the desktop program is missing", async () => {
    await home.start();
    home.removeFakeProgram();
    await openPage(servers.localUrl(EXAMPLE));
    await expectState("installed");
    await session.click("#start");
    assert.match(await expectState("start-failed"), /could not be started/);
    await screenshot("start-failed");
  });

  test("a page that loads the answer with a plain script element is answered", async () => {
    await home.start();
    await openPage(servers.localUrl("tests/browser/pages/plain-script.html"));
    assert.match(await expectState("answered"), /answered: NotRunning/);
  });

  test("a page without a bundler imports the client by its package name", async () => {
    await home.start();
    await openPage(servers.localUrl("tests/browser/pages/import-map.html"));
    assert.match(await expectState("answered"), /Answered: NotRunning/);
  });

  test("the classic-script client: fresh request id and callback per call, nothing left behind", async () => {
    await home.start();
    await openPage(servers.localUrl("tests/browser/pages/classic.html"));
    const result = await session.evaluate(async () => {
      const globalsBefore = Object.keys(window).length;
      const answers = [await ZanfiroLauncher.getAppStatus(), await ZanfiroLauncher.getAppStatus()];
      return {
        answers,
        scriptsLeft: document.querySelectorAll("script[src*='5560']").length,
        globalsAdded: Object.keys(window).length - globalsBefore,
      };
    });
    for (const answer of result.answers) {
      assert.equal(answer.result, "Success");
      assert.equal(answer.message, "NotRunning");
      assert.equal(answer.requestType, "getAppStatus");
    }
    assert.notEqual(result.answers[0].requestId, result.answers[1].requestId);
    assert.equal(result.scriptsLeft, 0);
    assert.equal(result.globalsAdded, 0);
    const callbacks = messages(0).filter((m) => m.startsWith("response: ")).map((m) => m.match(/^response: ([\w.$]+)\(/)[1]);
    assert.equal(callbacks.length, 2);
    assert.notEqual(callbacks[0], callbacks[1]);
  });
});

describe(`${engine.name}: a public https page`, () => {
  const unanswered = PUBLIC_UNANSWERED[engine.name];

  test("not let through by the user: the page says what the browser allows it to know", async () => {
    await home.start();
    await openPage(servers.publicUrl(EXAMPLE));
    if (engine.hasLoopbackPermission) {
      // The permission is still "prompt": the page prepares the user first.
      assert.match(await expectState("permission-needed"), /browser will ask for permission/);
      await screenshot("permission-needed");
      // Headless Chromium answers the prompt with "Block"; Firefox's prompt
      // goes unanswered until its time-out.
      await session.click("#check");
    }
    assert.match(await expectState(unanswered.state), unanswered.text);
    await screenshot("public-" + unanswered.state);
    const asked = Date.now();
    assert.equal(await clientOutcome(), unanswered.code);
    if (!engine.hasLoopbackPermission) {
      // Blocked outright: the page learns it at once, as from a closed port,
      // not after the client's time-out.
      assert.ok(Date.now() - asked < CLIENT_TIMEOUT_MS / 3, `the outcome took ${Date.now() - asked} ms`);
    }
    // The launcher runs, but no request reached it.
    assert.equal(responsesLogged(), 0, home.readLog());
  });

  test("with the launcher stopped: the same outcome, since the page cannot tell", async () => {
    await openPage(servers.publicUrl(EXAMPLE));
    if (engine.hasLoopbackPermission) await session.click("#check");
    await expectState(unanswered.state);
    assert.equal(await clientOutcome(), unanswered.code);
  });

  test("denied by the user: the page says the browser blocked it", { skip: !engine.hasLoopbackPermission && NO_PERMISSION },
    async () => {
      await home.start();
      await openPage(servers.publicUrl(EXAMPLE), { loopbackNetwork: "denied" });
      assert.match(await expectState("blocked"), /browser blocked this page/);
      await screenshot("public-denied");
      assert.equal(await clientOutcome(), "BLOCKED_BY_BROWSER");
      assert.equal(responsesLogged(), 0, home.readLog());
    });

  test("granted by the user: shows the status and starts zanfiro", { skip: !engine.hasLoopbackPermission && NO_PERMISSION },
    async () => {
      await home.start();
      await openPage(servers.publicUrl(EXAMPLE + "?user=p7"), { loopbackNetwork: "granted" });
      await expectState("installed");
      await screenshot("public-installed");
      await session.click("#start");
      await expectState("started");
      await waitForStarts(1);
      assert.deepEqual(home.fakeStarts()[0].slice(1), ["-w=p7"]);
    });
});

describe(`${engine.name}: a list of allowed origins`, () => {
  let listed;

  beforeEach(() => {
    listed = new URL(servers.localUrl("")).origin; // http://localhost:<port>
    home.writeAllowedOrigins(["# the shop", listed + "/"]);
  });

  test("a listed origin is answered and may start zanfiro", async () => {
    await home.start();
    assert.ok(messages(0).includes(`Allowed origins: 1 listed in ${allowedOriginsPath()}`), home.readLog());
    await openPage(servers.localUrl(EXAMPLE + "?user=listed"));
    await expectState("installed");
    await session.click("#start");
    await expectState("started");
    await waitForStarts(1);
    assert.deepEqual(home.fakeStarts()[0].slice(1), ["-w=listed"]);
  });

  test("an unlisted origin is refused and the page says so", async () => {
    await home.start();
    // The same server under another name is another origin.
    await openPage(servers.localUrl(EXAMPLE, "127.0.0.1"));
    const text = await expectState("refused");
    assert.match(text, /does not accept requests from this site/);
    assert.ok(text.includes(`http://127.0.0.1:${servers.httpPort}`), text);
    await screenshot("refused");
    assert.equal(await clientOutcome(), "REFUSED");
    assert.ok(messages(1).includes(`[HTTPServer::handleRequest] origin not allowed: http://127.0.0.1:${servers.httpPort}`),
      home.readLog());
    assert.equal(home.fakeStarts().length, 0);
  });

  test("a plain script element, which sends no Origin, is refused", async () => {
    await home.start();
    await openPage(servers.localUrl("tests/browser/pages/plain-script.html"));
    await expectState("refused");
    await screenshot("plain-script-refused");
    assert.ok(messages(1).includes("[HTTPServer::handleRequest] origin not allowed: (none)"), home.readLog());
  });
});
