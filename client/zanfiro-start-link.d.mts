// Types of the start-link signer for the site's own server (Node):
// import { createStartLink } from "zanfiro-launcher/node".
import type { KeyObject } from "node:crypto";

/** "zanfiro-web-launcher://start?token=": every start link begins so. */
export declare const START_LINK_PREFIX: "zanfiro-web-launcher://start?token=";
/** The token's `aud`. */
export declare const START_LINK_AUDIENCE: "zanfiro-web-launcher";
/** The token header's `typ`. */
export declare const START_LINK_TYPE: "zanfiro-start+jwt";
/** 60: a link's lifetime unless told otherwise. */
export declare const DEFAULT_TTL_SECONDS: 60;
/** 300: the longest lifetime the launcher accepts. */
export declare const MAX_TTL_SECONDS: 300;
/** 4096: the longest link the launcher accepts. */
export declare const MAX_LINK_LENGTH: 4096;

/** A P-256 private key: a KeyObject, or a PEM (PKCS #8 or SEC 1) as text or bytes. */
export type StartPrivateKey = KeyObject | string | Buffer;

export interface StartLinkRequest {
  /** The owner's P-256 private key; its public half is in the launcher's start-keys.pem. */
  privateKey: StartPrivateKey;
  /** The signed-in user's id, from the server's own session (never from the request): a non-empty string without control characters. */
  userId: string;
  /** The site the link is for, e.g. "https://shop.example.com"; the launcher logs it and checks nothing with it. */
  origin?: string;
  /** The link's lifetime in whole seconds, 1 to 300; default 60. */
  ttlSeconds?: number;
}

/**
 * Signs a start link (`zanfiro-web-launcher://start?token=<JWS>`) for one user. Throws a TypeError or
 * RangeError for a key that is not P-256, an id the launcher would refuse, a lifetime outside 1..300, or a
 * link longer than 4096 bytes.
 */
export declare function createStartLink(request: StartLinkRequest): string;

/** The key's id as the tokens name it (`kid`): its RFC 7638 JWK thumbprint, base64url. Public or private key. */
export declare function startKeyId(key: StartPrivateKey): string;

/** A new P-256 key pair for start links, in the forms the signer and start-keys.pem want. */
export declare function generateStartKeys(): {
  /** PKCS #8 PEM: for the signing server only. */
  privateKeyPem: string;
  /** SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----"): for start-keys.pem. */
  publicKeyPem: string;
  kid: string;
};
