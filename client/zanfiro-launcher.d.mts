// Types of the zanfiro launcher client (zanfiro-launcher.mjs, and the classic
// script zanfiro-launcher.js through the global `ZanfiroLauncher`).

/** Why a request failed: the `code` of a ZanfiroLauncherError. */
export declare const ErrorCode: Readonly<{
  /** Nothing answers on the launcher's port: the helper is not running, or zanfiro is not installed. */
  NOT_REACHABLE: "NOT_REACHABLE";
  /** The browser did not let this page reach the computer itself (the loopback-network permission). */
  BLOCKED_BY_BROWSER: "BLOCKED_BY_BROWSER";
  /** Nothing answered, and the browser may have blocked the request unseen (an https page in a browser without the loopback-network permission, such as WebKit). */
  BLOCKED_OR_NOT_RUNNING: "BLOCKED_OR_NOT_RUNNING";
  /** The launcher answered with an error: this page's origin is not in its allowed-origins.txt. */
  REFUSED: "REFUSED";
  /** startZanfiro only: the launcher could not start zanfiro. */
  START_FAILED: "START_FAILED";
  /** startZanfiro with a startLink only: the startLink gave no zanfiro-web-launcher://start link (it threw, rejected, or gave something else); the error's `cause` holds what it threw. */
  START_LINK_FAILED: "START_LINK_FAILED";
}>;

export type ErrorCodeValue = (typeof ErrorCode)[keyof typeof ErrorCode];

/** The error every failed request rejects with. */
export interface ZanfiroLauncherError extends Error {
  readonly name: "ZanfiroLauncherError";
  readonly code: ErrorCodeValue;
}
export declare const ZanfiroLauncherError: {
  (code: ErrorCodeValue, message: string): ZanfiroLauncherError;
  new (code: ErrorCodeValue, message: string): ZanfiroLauncherError;
  readonly prototype: ZanfiroLauncherError;
};

/** The optional last argument of getAppStatus and startZanfiro. */
export interface RequestOptions {
  /** Where the launcher answers; default "http://127.0.0.1:5560". */
  baseUrl?: string;
  /** How long to wait for an answer, in milliseconds; default 15000. */
  timeoutMs?: number;
}

/** The launcher's answer. */
export interface LauncherAnswer {
  /** "Success", or "Error" when zanfiro could not be started. */
  result: string;
  /** "NotRunning" for getAppStatus; "StartingZanfiro" or "FailedStartingZanfiro" for startZanfiro. */
  message: string;
  requestId: string;
  requestType: "getAppStatus" | "startZanfiro";
}

/** The loopback failures after which startZanfiro opens the start link. */
export type StartLinkReason = "BLOCKED_BY_BROWSER" | "BLOCKED_OR_NOT_RUNNING" | "NOT_REACHABLE";

/** How startZanfiro resolved: the `outcome` of what it resolves with. */
export declare const StartOutcome: Readonly<{
  /** The launcher answered on the loopback: zanfiro is starting. */
  STARTING: "STARTING";
  /** The browser was asked to open the start link. The page cannot know whether the user accepted the browser's question, or whether any program handles the scheme. */
  LINK_OPENED: "LINK_OPENED";
  /** The user's click has lost its activation, and browsers open external schemes only in a click: call `openLink()` inside the user's next click. */
  LINK_NEEDS_CLICK: "LINK_NEEDS_CLICK";
}>;

export type StartOutcomeValue = (typeof StartOutcome)[keyof typeof StartOutcome];

/** A start link, `zanfiro-web-launcher://start?token=...`, as the site's own server signs it. */
export type StartLink = string;

/** The optional last argument of startZanfiro. */
export interface StartOptions extends RequestOptions {
  /**
   * The second way in, for when the browser refuses or cannot reach the loopback: a start link,
   * or a function that returns (a promise of) one, called only when a link is about to be opened
   * (a fresh one each time, since a link works once and only for a minute).
   */
  startLink?: StartLink | (() => StartLink | PromiseLike<StartLink>);
}

/** The launcher answered startZanfiro: zanfiro is starting. */
export interface StartingAnswer extends LauncherAnswer {
  outcome: "STARTING";
  requestType: "startZanfiro";
}

/** The start link was opened by a top-level navigation; the page stays where it is. */
export interface LinkOpened {
  outcome: "LINK_OPENED";
  /** Why the loopback was not used. */
  reason: StartLinkReason;
}

/** The start link needs one more click of the user's. */
export interface LinkNeedsClick {
  outcome: "LINK_NEEDS_CLICK";
  /** Why the loopback was not used. */
  reason: StartLinkReason;
  /** Call inside the user's next click: obtains a fresh link from startLink and opens it. */
  openLink(): Promise<LinkOpened | LinkNeedsClick>;
}

export type StartResult = StartingAnswer | LinkOpened | LinkNeedsClick;

/** The page's standing with the browser's loopback-network permission; "unsupported" where the browser does not know it. */
export type LoopbackPermission = "granted" | "prompt" | "denied" | "unsupported";

/** Asks whether the launcher, and so zanfiro, is on this computer. */
export declare function getAppStatus(options?: RequestOptions): Promise<LauncherAnswer>;
/**
 * Starts zanfiro with the user id, which reaches it as encodeUserId gives it. Without a startLink it resolves
 * only when the launcher answered (outcome "STARTING"); with one, a loopback that the browser refused or that
 * did not answer is followed by the start link (outcome "LINK_OPENED" or "LINK_NEEDS_CLICK").
 */
export declare function startZanfiro(userId: string, options?: StartOptions & { startLink?: undefined }): Promise<StartingAnswer>;
export declare function startZanfiro(userId: string, options: StartOptions): Promise<StartResult>;
export declare function loopbackPermission(): Promise<LoopbackPermission>;
/** The user id as it stands in the URL, and so as zanfiro receives it after "-w=". */
export declare function encodeUserId(userId: string): string;

export interface ZanfiroLauncher {
  readonly getAppStatus: typeof getAppStatus;
  readonly startZanfiro: typeof startZanfiro;
  readonly loopbackPermission: typeof loopbackPermission;
  readonly encodeUserId: typeof encodeUserId;
  readonly ZanfiroLauncherError: typeof ZanfiroLauncherError;
  readonly ErrorCode: typeof ErrorCode;
  readonly StartOutcome: typeof StartOutcome;
}
declare const launcher: ZanfiroLauncher;
export default launcher;
