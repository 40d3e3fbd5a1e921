// The host side of the browser bridge's pairing and frame cipher: the hybrid key
// agreement (X25519 with ML-KEM-768) on the browser's hello, the direction keys and
// the six-digit verification code, and the numbered AES-256-GCM frames with their
// re-key every 10000 frames. Synchronous on purpose: frames must be sealed in the
// order they are sent.
import { gcm } from "@noble/ciphers/aes.js";
import { x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";

export const PROTOCOL = "corvane-bridge-v1";
export const WEB_HELLO = 1;
export const HOST_HELLO = 2;
export const SEALED = 16;
export const WEB_HELLO_BYTES = 1216;
export const HOST_HELLO_BYTES = 1120;
export const REKEY_EVERY = 10000;
/** Larger frames are refused before they are opened. */
export const MAX_FRAME_BYTES = 4 * 1024 * 1024;
const TAG_WEB_TO_HOST = 87;
const TAG_HOST_TO_WEB = 72;

/** A breach of the protocol: the session ends with "protocol". */
export class ProtocolError extends Error {}

const utf8 = new TextEncoder();

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function base64url(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The 22-character fingerprint of a browser hello, as the pairing text carries it. */
export function helloFingerprint(webHello: Uint8Array): string {
  return base64url(sha256(concat(utf8.encode(`${PROTOCOL}/fp`), webHello)).slice(0, 16));
}

/** "123 456" from the derived number. */
export function verificationText(value: number): string {
  const digits = String(value % 1000000).padStart(6, "0");
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

export interface Direction {
  key: Uint8Array;
  epoch: number;
  counter: bigint;
  tag: number;
}

export interface FrameChannel {
  send: Direction;
  receive: Direction;
}

export interface HostAgreement {
  hostHello: Uint8Array;
  channel: FrameChannel;
  verification: string;
}

function derive(ikm: Uint8Array, salt: Uint8Array, label: string, length: number): Uint8Array {
  return hkdf(sha256, ikm, salt, utf8.encode(`${PROTOCOL}/${label}`), length);
}

/** The host's answer to a browser hello; `random` supplies the X25519 secret in tests. */
export function hostKeyAgreement(webHello: Uint8Array, random?: Uint8Array): HostAgreement {
  if (webHello.length !== WEB_HELLO_BYTES) throw new ProtocolError("hello size");
  const webX = webHello.slice(0, 32);
  const webKem = webHello.slice(32);
  let kem: { cipherText: Uint8Array; sharedSecret: Uint8Array };
  try {
    kem = ml_kem768.encapsulate(webKem);
  } catch {
    throw new ProtocolError("invalid ML-KEM key");
  }
  const secret = random ?? x25519.utils.randomSecretKey();
  const ownX = x25519.getPublicKey(secret);
  const shared = x25519.getSharedSecret(secret, webX);
  const hostHello = concat(ownX, kem.cipherText);
  const ikm = concat(shared, kem.sharedSecret);
  const transcript = sha256(concat(webHello, hostHello));
  const webToHost = derive(ikm, transcript, "web-to-host", 32);
  const hostToWeb = derive(ikm, transcript, "host-to-web", 32);
  const code = derive(ikm, transcript, "verification", 4);
  const value = ((code[0] << 24) >>> 0) + (code[1] << 16) + (code[2] << 8) + code[3];
  for (const b of [secret, shared, kem.sharedSecret, ikm]) b.fill(0);
  return {
    hostHello,
    verification: verificationText(value),
    channel: {
      send: { key: hostToWeb, epoch: 0, counter: 0n, tag: TAG_HOST_TO_WEB },
      receive: { key: webToHost, epoch: 0, counter: 0n, tag: TAG_WEB_TO_HOST },
    },
  };
}

function keyFor(d: Direction, counter: bigint) {
  const epoch = Number(counter / BigInt(REKEY_EVERY));
  while (d.epoch < epoch) {
    const next = hkdf(sha256, d.key, new Uint8Array(32), utf8.encode(`${PROTOCOL}/rekey`), 32);
    d.key.fill(0);
    d.key = next;
    d.epoch += 1;
  }
  return d.key;
}

function header(counter: bigint): Uint8Array {
  const h = new Uint8Array(9);
  h[0] = SEALED;
  new DataView(h.buffer).setBigUint64(1, counter);
  return h;
}

function nonce(tag: number, counter: bigint): Uint8Array {
  const n = new Uint8Array(12);
  n[0] = tag;
  new DataView(n.buffer).setBigUint64(4, counter);
  return n;
}

function byCodePoint(a: string, b: string): number {
  const x = [...a], y = [...b];
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = x[i].codePointAt(0)! - y[i].codePointAt(0)!;
    if (d !== 0) return d;
  }
  return x.length - y.length;
}

/** JSON with every object's keys in ascending byte order of their UTF-8 form, as the native host writes. */
export function canonicalJson(v: unknown): string {
  if (v === null || typeof v !== "object") return JSON.stringify(v) ?? "null";
  if (Array.isArray(v)) return `[${v.map((e) => (e === undefined ? "null" : canonicalJson(e))).join(",")}]`;
  const o = v as Record<string, unknown>;
  const keys = Object.keys(o).filter((k) => o[k] !== undefined).sort(byCodePoint);
  return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(o[k])}`).join(",")}}`;
}

/** One message object as the next sealed frame of the direction. */
export function sealFrame(d: Direction, message: unknown): Uint8Array {
  const counter = d.counter;
  d.counter += 1n;
  const head = header(counter);
  const body = gcm(keyFor(d, counter), nonce(d.tag, counter), head).encrypt(utf8.encode(canonicalJson(message)));
  return concat(head, body);
}

/** The message of the next expected frame; any fault is a protocol error. */
export function openFrame(d: Direction, frame: Uint8Array): unknown {
  if (frame.length < 25 || frame[0] !== SEALED) throw new ProtocolError("unexpected frame");
  if (frame.length > MAX_FRAME_BYTES) throw new ProtocolError("frame too large");
  const counter = new DataView(frame.buffer, frame.byteOffset, frame.length).getBigUint64(1);
  if (counter !== d.counter) throw new ProtocolError("missing or replayed frame");
  let plain: Uint8Array;
  try {
    plain = gcm(keyFor(d, counter), nonce(d.tag, counter), frame.slice(0, 9)).decrypt(frame.slice(9));
  } catch {
    throw new ProtocolError("altered frame");
  }
  d.counter += 1n;
  try {
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(plain));
  } catch {
    throw new ProtocolError("unreadable message");
  }
}

export function wipeChannel(c: FrameChannel) {
  c.send.key.fill(0);
  c.receive.key.fill(0);
}
