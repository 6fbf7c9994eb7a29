#!/usr/bin/env node
// zanfiro-start-keys [folder]: makes the key pair for start links in the
// folder (the current one by default):
//   start-key.pem    the private key (PKCS #8), readable by its owner only:
//                    for the server that signs the links, nowhere else
//   start-keys.pem   the public key (SubjectPublicKeyInfo), for the launcher
// It never overwrites a file; it prints the key's id (the tokens' kid).

import fs from "node:fs";
import path from "node:path";

import { generateStartKeys } from "./zanfiro-start-link.mjs";

const args = process.argv.slice(2);
if (args.length > 1 || args[0] === "-h" || args[0] === "--help") {
  process.stderr.write("usage: zanfiro-start-keys [folder]\n");
  process.exit(2);
}
const folder = path.resolve(args[0] ?? ".");
const privatePath = path.join(folder, "start-key.pem");
const publicPath = path.join(folder, "start-keys.pem");

const { privateKeyPem, publicKeyPem, kid } = generateStartKeys();
try {
  fs.mkdirSync(folder, { recursive: true });
  // "wx": fails when the file exists, so an owner's key is never replaced.
  fs.writeFileSync(privatePath, privateKeyPem, { flag: "wx", mode: 0o600 });
} catch (error) {
  process.stderr.write(`zanfiro-start-keys: cannot write ${privatePath}: ${error.message}\n`);
  process.exit(1);
}
try {
  fs.writeFileSync(publicPath, publicKeyPem, { flag: "wx", mode: 0o644 });
} catch (error) {
  fs.rmSync(privatePath, { force: true });
  process.stderr.write(`zanfiro-start-keys: cannot write ${publicPath}: ${error.message}\n`);
  process.exit(1);
}
process.stdout.write(
  `private key: ${privatePath} (for the server that signs start links only)\n` +
  `public key:  ${publicPath} (for the launcher: START_KEYS=${publicPath} when building the package or installer)\n` +
  `key id:      ${kid}\n`);
