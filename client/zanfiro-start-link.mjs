// Start links, for the site's own server (Node): createStartLink signs a
// zanfiro-web-launcher://start link for one signed-in user, which the page
// hands to startZanfiro as its startLink; the launcher checks it with the
// public key in start-keys.pem. node:crypto only, no dependencies.
//
//   import { createStartLink } from "zanfiro-launcher/node";
//   const link = createStartLink({ privateKey, userId: session.userId, origin: "https://shop.example.com" });
//
// The token is a JWS in compact form: header {"alg":"ES256","typ":
// "zanfiro-start+jwt","kid":<RFC 7638 thumbprint of the key>}, claims aud,
// sub (the user id as the page's code holds it), iat, exp, jti (random) and
// an optional origin, signed with ECDSA P-256 / SHA-256 in the 64-byte r||s
// form.

import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign } from "node:crypto";

export const START_LINK_PREFIX = "zanfiro-web-launcher://start?token=";
export const START_LINK_AUDIENCE = "zanfiro-web-launcher";
export const START_LINK_TYPE = "zanfiro-start+jwt";
/** A link lives this long unless told otherwise: long enough for a click and the browser's question. */
export const DEFAULT_TTL_SECONDS = 60;
/** The launcher refuses a token that lives longer. */
export const MAX_TTL_SECONDS = 300;
/** The launcher refuses a longer link. */
export const MAX_LINK_LENGTH = 4096;

// What the launcher refuses in an id: control characters (Unicode's Cc).
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;

function base64url(bytes) {
  return Buffer.from(bytes).toString("base64url");
}

function isP256(key) {
  return key.asymmetricKeyType === "ec" && key.asymmetricKeyDetails?.namedCurve === "prime256v1";
}

function asPrivateKey(privateKey) {
  let key;
  try {
    key = typeof privateKey === "object" && privateKey?.type === "private" ? privateKey : createPrivateKey(privateKey);
  } catch (error) {
    throw new TypeError(`privateKey is not a private key: ${error.message}`);
  }
  if (!isP256(key)) throw new TypeError("privateKey must be an EC key on P-256 (prime256v1)");
  return key;
}

/**
 * The key's id as the launcher computes it: the RFC 7638 thumbprint
 * (SHA-256 over the public JWK's required members in their order), base64url.
 */
export function startKeyId(key) {
  let publicKey;
  try {
    publicKey = key?.type === "public" ? key : createPublicKey(key);
  } catch (error) {
    throw new TypeError(`not a key: ${error.message}`);
  }
  if (!isP256(publicKey)) throw new TypeError("the key must be an EC key on P-256 (prime256v1)");
  const { crv, x, y } = publicKey.export({ format: "jwk" });
  return base64url(createHash("sha256").update(`{"crv":"${crv}","kty":"EC","x":"${x}","y":"${y}"}`).digest());
}

function checkUserId(userId) {
  if (typeof userId !== "string" || userId === "") throw new TypeError("userId must be a non-empty string");
  if (!userId.isWellFormed()) throw new TypeError("userId holds a lone surrogate, which has no UTF-8 form");
  if (CONTROL_CHARACTER.test(userId)) throw new TypeError("userId holds a control character");
}

/**
 * Signs a start link for one user. userId is the signed-in user's id, taken
 * from the server's own session, never from the request; origin (optional)
 * is the site the link is for, which the launcher logs. ttlSeconds: whole
 * seconds, 1 to 300, 60 by default.
 */
export function createStartLink({ privateKey, userId, origin, ttlSeconds = DEFAULT_TTL_SECONDS } = {}) {
  const key = asPrivateKey(privateKey);
  checkUserId(userId);
  if (!Number.isInteger(ttlSeconds) || ttlSeconds < 1 || ttlSeconds > MAX_TTL_SECONDS) {
    throw new RangeError(`ttlSeconds must be a whole number of seconds from 1 to ${MAX_TTL_SECONDS}`);
  }
  if (origin !== undefined && (typeof origin !== "string" || origin === "" || CONTROL_CHARACTER.test(origin))) {
    throw new TypeError("origin must be a non-empty string without control characters");
  }

  const header = { alg: "ES256", typ: START_LINK_TYPE, kid: startKeyId(key) };
  const iat = Math.floor(Date.now() / 1000);
  const claims = { aud: START_LINK_AUDIENCE, sub: userId, iat, exp: iat + ttlSeconds, jti: base64url(randomBytes(16)) };
  if (origin !== undefined) claims.origin = origin;

  const signingInput = `${base64url(JSON.stringify(header))}.${base64url(JSON.stringify(claims))}`;
  const signature = sign("sha256", Buffer.from(signingInput), { key, dsaEncoding: "ieee-p1363" });
  const link = `${START_LINK_PREFIX}${signingInput}.${base64url(signature)}`;
  if (link.length > MAX_LINK_LENGTH) {
    throw new RangeError(`the link would be ${link.length} bytes, more than the launcher's ${MAX_LINK_LENGTH}: the userId or origin is too long`);
  }
  return link;
}

/**
 * A new key pair: the private key (PKCS #8 PEM) for the server that signs
 * links, the public key (SubjectPublicKeyInfo PEM) for start-keys.pem, and
 * the id the tokens name it by.
 */
export function generateStartKeys() {
  const { privateKey, publicKey } = generateKeyPairSync("ec", { namedCurve: "prime256v1" });
  return {
    privateKeyPem: privateKey.export({ type: "pkcs8", format: "pem" }),
    publicKeyPem: publicKey.export({ type: "spki", format: "pem" }),
    kid: startKeyId(publicKey),
  };
}
