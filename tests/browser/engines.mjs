// The three browser engines behind one small interface, so that one list of
// cases runs in each:
//
//   const browser = await engine.launch(servers);
//   const session = await browser.newSession({ loopbackNetwork });  // "granted" | "denied" | undefined
//   await session.open(url); await session.evaluate(fn, ...args);
//   await session.click(selector); await session.screenshot(file); await session.close();
//   await browser.close();
//
// `loopbackNetwork` sets the loopback-network permission of the public test
// origin before the page opens, as a user who answered the browser's prompt.
// Chromium and Firefox are driven by puppeteer-core (CDP and WebDriver BiDi),
// WebKit by the W3C WebDriver API of WebKitWebDriver under Xvfb.

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";

import puppeteer from "puppeteer-core";

import { PUBLIC_HOST, sleep, waitUntil } from "./support.mjs";

const VIEWPORT = { width: 760, height: 520 };
const START_TIMEOUT_MS = 30000;
const CALL_TIMEOUT_MS = 30000;
// A new session starts the browser itself: on a loaded machine (CI runs two
// tests at once, a browser beside a build) that alone has taken over 30 s.
const SESSION_TIMEOUT_MS = 90000;

function executable(variable, fallback, installHint) {
  const file = process.env[variable] || fallback;
  // Never skipped: the install step (tools/install-deps.sh) provides it.
  if (!fs.existsSync(file)) throw new Error(`${file} not found; install ${installHint} with tools/install-deps.sh`);
  return file;
}

// --- Chromium and Firefox: puppeteer-core ------------------------------------

class PuppeteerSession {
  constructor(context, page) {
    this.context = context;
    this.page = page;
  }

  async open(url) {
    await this.page.goto(url);
  }

  evaluate(fn, ...args) {
    return this.page.evaluate(fn, ...args);
  }

  async click(selector) {
    await this.page.click(selector);
  }

  async screenshot(file) {
    await this.page.screenshot({ path: file });
  }

  async close() {
    await this.context.close();
  }
}

class PuppeteerBrowser {
  constructor(browser, servers) {
    this.browser = browser;
    this.servers = servers;
  }

  async newSession({ loopbackNetwork } = {}) {
    const context = await this.browser.createBrowserContext();
    if (loopbackNetwork) {
      await context.setPermission(this.servers.publicOrigin(),
        { permission: { name: "loopback-network" }, state: loopbackNetwork });
    }
    const page = await context.newPage();
    await page.setViewport(VIEWPORT);
    return new PuppeteerSession(context, page);
  }

  async close() {
    await this.browser.close();
  }
}

const chromium = {
  name: "chromium",
  hasLoopbackPermission: true,
  async launch(servers) {
    const browser = await puppeteer.launch({
      browser: "chrome",
      executablePath: executable("ZWL_CHROMIUM", "/usr/bin/chromium", "Debian's chromium"),
      headless: true,
      acceptInsecureCerts: true,
      args: [
        "--no-sandbox",
        `--host-resolver-rules=MAP ${PUBLIC_HOST} 127.0.0.1`,
        // The https server counts as a public address; everything else on
        // 127.0.0.1 stays on "this computer".
        `--ip-address-space-overrides=127.0.0.1:${servers.httpsPort}=public`,
      ],
    });
    return new PuppeteerBrowser(browser, servers);
  },
};

const firefox = {
  name: "firefox",
  hasLoopbackPermission: true,
  async launch(servers) {
    const browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: executable("ZWL_FIREFOX", "/usr/lib/firefox-esr/firefox-esr", "Debian's firefox-esr"),
      headless: true,
      acceptInsecureCerts: true,
      extraPrefsFirefox: {
        "network.dns.localDomains": PUBLIC_HOST,
        "network.lna.enabled": true,
        "network.lna.blocking": true,
        // As in Chromium: the https server is a public address.
        "network.lna.address_space.public.override": `127.0.0.1:${servers.httpsPort}`,
        // Nobody answers the prompt in a test: let it fail after 1 s,
        // not after the 300 s a user gets.
        "network.lna.prompt.timeout": 1000,
      },
    });
    return new PuppeteerBrowser(browser, servers);
  },
};

// --- WebKit: WebKitWebDriver -------------------------------------------------

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class WebDriverClient {
  constructor(base) {
    this.base = base;
  }

  // Every call is bounded: a browser that stops answering fails the case
  // with the call it hung in, instead of running into the test's time-out.
  async call(method, path, body, timeoutMs = CALL_TIMEOUT_MS) {
    let response;
    let answer;
    try {
      response = await fetch(this.base + path, {
        method,
        headers: body === undefined ? {} : { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
      answer = await response.json();
    } catch (error) {
      throw new Error(`WebDriver ${method} ${path}: ${error.message}`);
    }
    if (!response.ok) {
      const { error, message } = answer.value || {};
      throw new Error(`WebDriver ${method} ${path}: ${error}: ${message}`);
    }
    return answer.value;
  }
}

class WebDriverSession {
  constructor(client, id) {
    this.client = client;
    this.path = `/session/${id}`;
  }

  async open(url) {
    await this.client.call("POST", this.path + "/url", { url });
  }

  // Runs fn(...args) in the page; a promise it returns is awaited. A
  // rejection comes back as a thrown error, as in puppeteer.
  async evaluate(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn.toString()})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`;
    const result = await this.client.call("POST", this.path + "/execute/async", { script, args });
    if (result && "error" in result) throw new Error(result.error);
    return result ? result.value : undefined;
  }

  async click(selector) {
    const element = await this.client.call("POST", this.path + "/element", { using: "css selector", value: selector });
    await this.client.call("POST", `${this.path}/element/${element[ELEMENT_KEY]}/click`, {});
  }

  // WebKit takes the screenshot from what it last painted, which may be
  // older than the page's state: wait for two frames to be painted first.
  async screenshot(file) {
    await this.evaluate(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))));
    fs.writeFileSync(file, Buffer.from(await this.client.call("GET", this.path + "/screenshot"), "base64"));
  }

  async close() {
    await this.client.call("DELETE", this.path);
  }
}

class WebKitBrowser {
  constructor(driver, exited, client) {
    this.driver = driver;
    this.exited = exited;
    this.client = client;
  }

  async newSession({ loopbackNetwork } = {}) {
    if (loopbackNetwork) throw new Error("WebKit has no loopback-network permission");
    const { sessionId } = await this.client.call("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          browserName: "MiniBrowser",
          acceptInsecureCerts: true,
          "webkitgtk:browserOptions": {
            binary: executable("ZWL_MINIBROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
              "Debian's webkit2gtk-driver"),
            args: ["--automation"],
          },
        },
      },
    }, SESSION_TIMEOUT_MS);
    const session = new WebDriverSession(this.client, sessionId);
    await this.client.call("POST", session.path + "/window/rect", VIEWPORT);
    return session;
  }

  // Ends the driver, Xvfb and every browser they started: they share the
  // process group made for xvfb-run.
  async close() {
    try {
      process.kill(-this.driver.pid, "SIGTERM");
    } catch {
      // already gone
    }
    if (!(await Promise.race([this.exited.then(() => true), sleep(5000)]))) {
      try {
        process.kill(-this.driver.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
}

const webkit = {
  name: "webkit",
  hasLoopbackPermission: false,
  async launch() {
    const driverPath = executable("ZWL_WEBKIT_DRIVER", "/usr/bin/WebKitWebDriver", "Debian's webkit2gtk-driver");
    const port = await freePort();
    const driver = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x1024x24", driverPath, `--port=${port}`], {
      stdio: "ignore",
      detached: true, // a process group of its own, ended as a whole
    });
    const exited = new Promise((resolve) => driver.once("exit", resolve));
    driver.once("error", () => {});
    const client = new WebDriverClient(`http://127.0.0.1:${port}`);
    const ready = await waitUntil(async () => {
      try {
        return (await client.call("GET", "/status")).ready;
      } catch {
        return false;
      }
    }, START_TIMEOUT_MS, 100);
    const browser = new WebKitBrowser(driver, exited, client);
    if (!ready) {
      await browser.close();
      throw new Error("WebKitWebDriver did not start (is xvfb-run installed? tools/install-deps.sh)");
    }
    return browser;
  },
};

export const ENGINES = { chromium, firefox, webkit };
