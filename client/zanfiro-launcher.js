/*
 * zanfiro launcher client: lets a web page ask whether the desktop program
 * zanfiro is installed on the user's computer, and start it.
 *
 * It talks to the zanfiro web launcher, a small helper that runs in the
 * background on the user's computer and answers on http://127.0.0.1:5560.
 * No dependencies, no build step. Two ways to use this same code:
 *
 *   classic script:  <script src="zanfiro-launcher.js"></script>
 *                    ZanfiroLauncher.getAppStatus().then(...)
 *   ES module:       import { getAppStatus, startZanfiro } from "./zanfiro-launcher.mjs";
 *                    (zanfiro-launcher.mjs loads this file and exports what it defines)
 *
 * getAppStatus() and startZanfiro(userId) return promises. They resolve with
 * the launcher's answer ({result, message, requestId, requestType}) and reject
 * with a ZanfiroLauncherError whose `code` is one of:
 *   NOT_REACHABLE       nothing answers on the launcher's port: the helper is not
 *                       running (or zanfiro is not installed)
 *   BLOCKED_BY_BROWSER  the browser did not let this page reach the computer
 *                       itself (Local Network Access in Chromium and Firefox: the
 *                       page must be https and the user must allow it)
 *   BLOCKED_OR_NOT_RUNNING  nothing answered, and the browser may have blocked
 *                       the request without saying so: an https page in a
 *                       browser that has no loopback-network permission (WebKit,
 *                       so Safari, blocks http://127.0.0.1 from https pages as
 *                       mixed content). The helper may be running or not.
 *   REFUSED             the launcher answered with an error: this page's origin
 *                       is not in its allowed-origins.txt, or the launcher is too
 *                       old to answer pages that send an Origin
 *   START_FAILED        startZanfiro only: the launcher could not start zanfiro
 *   START_LINK_FAILED   startZanfiro with a startLink only: the page's startLink
 *                       gave no start link (it threw, rejected, or gave something
 *                       that is not a zanfiro-web-launcher://start link)
 *
 * startZanfiro(userId, { startLink }) has a second way in for when the browser
 * refuses or cannot reach the loopback (BLOCKED_BY_BROWSER,
 * BLOCKED_OR_NOT_RUNNING, NOT_REACHABLE): it opens a start link, signed by the
 * site's own server, by a top-level navigation; the browser hands it to the
 * launcher's registered URL scheme. It then resolves with an outcome (see
 * StartOutcome) instead of rejecting: LINK_OPENED, or LINK_NEEDS_CLICK when the
 * user's click is too long ago for the browser to allow the navigation.
 *
 * The user id goes into the URL with only what a query value cannot carry as
 * it stands percent-encoded (see encodeUserId); the launcher decodes nothing,
 * so zanfiro receives "-w=" and the id in that form.
 *
 * Every request uses a fresh request id and callback name, loads the answer
 * with crossorigin="anonymous" (so the browser sends the page's Origin, which
 * the launcher checks against its list), and removes its script element and
 * callback when it is done.
 */
(function (global) {
  "use strict";

  var DEFAULT_BASE_URL = "http://127.0.0.1:5560";
  var DEFAULT_TIMEOUT_MS = 15000;
  var CALLBACK_PREFIX = "__zanfiroLauncher_";

  function ZanfiroLauncherError(code, message) {
    var error = new Error(message);
    Object.setPrototypeOf(error, ZanfiroLauncherError.prototype);
    error.name = "ZanfiroLauncherError";
    error.code = code;
    return error;
  }
  ZanfiroLauncherError.prototype = Object.create(Error.prototype);
  ZanfiroLauncherError.prototype.constructor = ZanfiroLauncherError;

  var ErrorCode = Object.freeze({
    NOT_REACHABLE: "NOT_REACHABLE",
    BLOCKED_BY_BROWSER: "BLOCKED_BY_BROWSER",
    BLOCKED_OR_NOT_RUNNING: "BLOCKED_OR_NOT_RUNNING",
    REFUSED: "REFUSED",
    START_FAILED: "START_FAILED",
    START_LINK_FAILED: "START_LINK_FAILED",
  });

  // How startZanfiro resolved: `outcome` of what it resolves with.
  var StartOutcome = Object.freeze({
    // The launcher answered on the loopback: zanfiro is starting.
    STARTING: "STARTING",
    // The browser was asked to open the start link. Nothing tells the page
    // whether the user accepted the browser's question, or whether any
    // program handles the scheme at all.
    LINK_OPENED: "LINK_OPENED",
    // The start link needs one more click: the user's click that called
    // startZanfiro has lost its activation, and the browser opens external
    // schemes only in a click. Call openLink() inside the next click.
    LINK_NEEDS_CLICK: "LINK_NEEDS_CLICK",
  });

  // The loopback failures after which a start link is worth trying: the
  // launcher may be there but out of the page's reach. REFUSED and
  // START_FAILED are the launcher's own answers, which a link would not change.
  var LINK_REASONS = [ErrorCode.BLOCKED_BY_BROWSER, ErrorCode.BLOCKED_OR_NOT_RUNNING, ErrorCode.NOT_REACHABLE];

  // The only links the client navigates to: whatever else a startLink gives
  // (another scheme, javascript:, a web address) is refused, so a page's
  // server cannot be made to send the page elsewhere. The scheme is compared
  // without regard to case, as URL schemes are; the rest as the launcher
  // takes it.
  var START_LINK_SCHEME = "zanfiro-web-launcher:";
  var START_LINK_REST = /^\/\/start\?token=[A-Za-z0-9_.-]+$/;
  var START_LINK_MAX_LENGTH = 4096;

  // Without navigator.userActivation (Firefox before 120, Safari before
  // 16.4) the client guesses: browsers keep a click's activation for 5 s.
  var ACTIVATION_GUESS_MS = 4000;

  function randomToken() {
    var bytes = new Uint8Array(8);
    global.crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; i++) text += (bytes[i] + 0x100).toString(16).slice(1);
    return text;
  }

  // The page's standing with the browser's loopback-network permission:
  // "granted", "prompt", "denied", or "unsupported" where the browser does
  // not know the permission (it then does not restrict such requests).
  function loopbackPermission() {
    var permissions = global.navigator && global.navigator.permissions;
    if (!permissions || !permissions.query) return Promise.resolve("unsupported");
    return permissions.query({ name: "loopback-network" }).then(
      function (status) { return status.state; },
      function () { return "unsupported"; }
    );
  }

  // A page served from the computer itself needs no permission to reach it.
  function pageIsOnThisComputer() {
    var host = global.location ? global.location.hostname : "";
    return host === "localhost" || /\.localhost$/.test(host) || /^127\./.test(host) || host === "[::1]";
  }

  // A secure page whose browser may refuse it plain-http loads of the
  // computer itself as mixed content, with nothing the page can ask.
  function pageIsSecure() {
    return !!global.location && global.location.protocol === "https:";
  }

  // After a failed load: did anything answer on the launcher's port? A
  // no-cors fetch resolves on any HTTP answer (the launcher answers a
  // request without request id with its 400) and rejects when nothing
  // answers or the browser blocked the request.
  function launcherAnswers(baseUrl) {
    return global.fetch(baseUrl + "/getAppStatus", { mode: "no-cors", cache: "no-store" }).then(
      function () { return true; },
      function () { return false; }
    );
  }

  function explainFailure(baseUrl, timedOut) {
    return loopbackPermission().then(function (permission) {
      if (permission === "denied") {
        return ZanfiroLauncherError(ErrorCode.BLOCKED_BY_BROWSER,
          "The browser blocked the request to the zanfiro launcher (loopback-network permission denied).");
      }
      var answered = timedOut ? Promise.resolve(false) : launcherAnswers(baseUrl);
      return answered.then(function (answers) {
        if (answers) {
          return ZanfiroLauncherError(ErrorCode.REFUSED,
            "The zanfiro launcher refused the request (is this site in its allowed-origins.txt?).");
        }
        if (permission === "prompt" && !pageIsOnThisComputer()) {
          return ZanfiroLauncherError(ErrorCode.BLOCKED_BY_BROWSER,
            "The browser did not let this page reach the zanfiro launcher (loopback-network permission not granted).");
        }
        // A browser without the permission gives a blocked request and a
        // closed port the same failure: say that we cannot tell.
        if (permission === "unsupported" && pageIsSecure() && /^http:/i.test(baseUrl)) {
          return ZanfiroLauncherError(ErrorCode.BLOCKED_OR_NOT_RUNNING,
            "The zanfiro launcher could not be reached from this secure page: it is not running, " +
            "or the browser blocks secure pages from reaching this computer.");
        }
        return ZanfiroLauncherError(ErrorCode.NOT_REACHABLE,
          timedOut ? "The zanfiro launcher did not answer in time."
                   : "The zanfiro launcher is not running on this computer.");
      });
    });
  }

  // What a query value cannot carry as it stands: the URL standard's query
  // percent-encode set for http URLs (C0 controls, blank, ", #, ', <, >, and
  // everything above "~", DEL included), which the browser would encode
  // anyway, plus "%" (else an id holding "%41" could not be told from one
  // holding "A"), "&" (ends the value), "+" (a blank to form decoders). A
  // surrogate pair is one character; a lone surrogate has no UTF-8 form and
  // becomes U+FFFD, as the browser's own URL encoder does.
  var USER_ID_ESCAPED = /[\ud800-\udbff][\udc00-\udfff]|[\u0000-\u0020"#%&'+<>\u007f-\uffff]/g;

  function encodeUserId(userId) {
    return String(userId).replace(USER_ID_ESCAPED, function (character) {
      if (character === "'") return "%27";
      var code = character.charCodeAt(0);
      if (character.length === 1 && code >= 0xd800 && code <= 0xdfff) return "%EF%BF%BD";
      return encodeURIComponent(character);
    });
  }

  // Loads baseUrl/command?query as a script and resolves with the object the
  // launcher passes to the callback.
  function request(command, query, options) {
    options = options || {};
    var baseUrl = options.baseUrl || DEFAULT_BASE_URL;
    var timeoutMs = options.timeoutMs || DEFAULT_TIMEOUT_MS;
    var document = global.document;

    return new Promise(function (resolve, reject) {
      var token = randomToken();
      var callbackName = CALLBACK_PREFIX + token;
      var script = document.createElement("script");
      var timer = null;
      var done = false;

      function finish() {
        done = true;
        if (timer !== null) global.clearTimeout(timer);
        script.onload = script.onerror = null;
        if (script.parentNode) script.parentNode.removeChild(script);
        delete global[callbackName];
      }

      function fail(timedOut) {
        if (done) return;
        finish();
        // An answer that still arrives later finds a harmless callback that
        // removes itself.
        if (timedOut) global[callbackName] = function () { delete global[callbackName]; };
        explainFailure(baseUrl, timedOut).then(reject);
      }

      global[callbackName] = function (answer) {
        if (done) return;
        finish();
        var response = (answer && answer.response) || {};
        resolve({
          result: response.result,
          message: response.message,
          requestId: answer && answer["request-id"],
          requestType: answer && answer["request-type"],
        });
      };

      var url = baseUrl + "/" + command + "?request-id=" + token + "&callback=" + callbackName;
      for (var key in query) url += "&" + key + "=" + query[key];

      script.crossOrigin = "anonymous";
      script.onerror = function () { fail(false); };
      // A script that loaded without calling the callback is no answer of
      // the launcher's.
      script.onload = function () { global.setTimeout(function () { fail(false); }, 0); };
      timer = global.setTimeout(function () { fail(true); }, timeoutMs);
      script.src = url;
      (document.head || document.documentElement).appendChild(script);
    });
  }

  // Asks whether the launcher, and so zanfiro, is on this computer.
  function getAppStatus(options) {
    return request("getAppStatus", {}, options);
  }

  // Starts zanfiro through the launcher on the loopback.
  function startOverLoopback(userId, options) {
    return request("startZanfiro", { userid: encodeUserId(userId == null ? "" : userId) }, options).then(
      function (answer) {
        if (answer.result !== "Success") {
          throw ZanfiroLauncherError(ErrorCode.START_FAILED,
            "The zanfiro launcher could not start zanfiro (" + answer.message + ").");
        }
        answer.outcome = StartOutcome.STARTING;
        return answer;
      });
  }

  // Does the click that led here still let the page open an external scheme?
  function clickIsActive(startedAt) {
    var activation = global.navigator && global.navigator.userActivation;
    if (activation && typeof activation.isActive === "boolean") return activation.isActive;
    return Date.now() - startedAt < ACTIVATION_GUESS_MS;
  }

  function isStartLink(link) {
    return typeof link === "string" && link.length <= START_LINK_MAX_LENGTH &&
      link.slice(0, START_LINK_SCHEME.length).toLowerCase() === START_LINK_SCHEME &&
      START_LINK_REST.test(link.slice(START_LINK_SCHEME.length));
  }

  // The start link the page gives: a link, or a function that returns (a
  // promise of) one, called each time a link is about to be opened.
  function obtainStartLink(startLink) {
    return new Promise(function (resolve) {
      resolve(typeof startLink === "function" ? startLink() : startLink);
    }).then(function (link) {
      if (!isStartLink(link)) {
        throw ZanfiroLauncherError(ErrorCode.START_LINK_FAILED,
          "startLink gave no zanfiro-web-launcher://start link.");
      }
      return link;
    }, function (cause) {
      var error = ZanfiroLauncherError(ErrorCode.START_LINK_FAILED,
        "startLink failed: " + (cause && cause.message ? cause.message : String(cause)));
      error.cause = cause;
      throw error;
    });
  }

  // A top-level navigation of this window to the link. For a scheme the
  // browser hands to a program, it stays on the page (it fires beforeunload,
  // and blur while it shows its question, but unloads nothing); Chromium asks
  // before it hands over a link even when no program handles the scheme,
  // Firefox then does nothing at all.
  function navigateTo(link) {
    global.location.href = link;
  }

  function linkNeedsClick(startLink, reason) {
    return {
      outcome: StartOutcome.LINK_NEEDS_CLICK,
      reason: reason,
      // Call inside the user's next click: it obtains a fresh link and opens it.
      openLink: function () { return openStartLink(startLink, reason, Date.now()); },
    };
  }

  // Opens the start link while the click that asked for it is still active,
  // and otherwise asks for one more click; the link is asked for only when it
  // can be opened, and looked at again after it came, which may take a while.
  function openStartLink(startLink, reason, startedAt) {
    if (!clickIsActive(startedAt)) return Promise.resolve(linkNeedsClick(startLink, reason));
    return obtainStartLink(startLink).then(function (link) {
      if (!clickIsActive(startedAt)) return linkNeedsClick(startLink, reason);
      navigateTo(link);
      return { outcome: StartOutcome.LINK_OPENED, reason: reason };
    });
  }

  // Starts zanfiro with the user id (encoded by encodeUserId; zanfiro
  // receives it exactly so). The launcher starts zanfiro at most once every
  // three seconds and answers a start inside that window as started.
  // With options.startLink, a loopback that the browser refused or that did
  // not answer is followed by the start link; a permission the page knows is
  // denied goes to the link at once, within the same click.
  function startZanfiro(userId, options) {
    var startedAt = Date.now();
    var startLink = options && options.startLink;
    if (!startLink) return startOverLoopback(userId, options);
    return loopbackPermission().then(function (permission) {
      if (permission === "denied") return openStartLink(startLink, ErrorCode.BLOCKED_BY_BROWSER, startedAt);
      return startOverLoopback(userId, options).then(null, function (error) {
        if (!error || LINK_REASONS.indexOf(error.code) < 0) throw error;
        return openStartLink(startLink, error.code, startedAt);
      });
    });
  }

  global.ZanfiroLauncher = Object.freeze({
    getAppStatus: getAppStatus,
    startZanfiro: startZanfiro,
    loopbackPermission: loopbackPermission,
    encodeUserId: encodeUserId,
    ZanfiroLauncherError: ZanfiroLauncherError,
    ErrorCode: ErrorCode,
    StartOutcome: StartOutcome,
  });
})(typeof globalThis !== "undefined" ? globalThis : this);
