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

/** The page's standing with the browser's loopback-network permission; "unsupported" where the browser does not know it. */
export type LoopbackPermission = "granted" | "prompt" | "denied" | "unsupported";

/** Asks whether the launcher, and so zanfiro, is on this computer. */
export declare function getAppStatus(options?: RequestOptions): Promise<LauncherAnswer>;
/** Starts zanfiro with the user id, which reaches it as encodeUserId gives it. */
export declare function startZanfiro(userId: string, options?: RequestOptions): Promise<LauncherAnswer>;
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
}
declare const launcher: ZanfiroLauncher;
export default launcher;
