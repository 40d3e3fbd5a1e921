// An independent web client of the bridge, written from the protocol alone
// (not from either host) so that the host tests cross-check the pairing, the
// verification code and every frame against other implementations of the
// primitives.
//
// Line mode (default): one JSON command per line on stdin, one JSON event
// per line on stdout.
//   {"op":"open","url":"ws://..."}     opens a channel   -> {"ev":"opened","channel","fingerprint","pairing"}
//   {"op":"pair"}                       sends the key message (after {"ev":"peer"})
//   {"op":"pair_raw","hex"}             sends any binary message
//   {"op":"call","id","m","p"}          seals and sends a call -> {"ev":"sent","counter"}
//   {"op":"seal","msg"}                 seals without sending -> {"ev":"sealed","hex"}
//   {"op":"send_hex","hex"}             sends raw bytes
//   {"op":"junk","size"}                sends `size` bytes of 0x10
//   {"op":"text","msg"}                 sends a text message to the relay
//   {"op":"close"}
// Events: {"ev":"peer"}, {"ev":"paired","code"}, {"ev":"message","msg","counter"},
//   {"ev":"bad_frame","error"}, {"ev":"text","msg"}, {"ev":"closed","code"}, {"ev":"error","error"}.
//
// Vector mode ("vectors" argument): reads one JSON object on stdin with
// hex keys and frames, prints what this client makes of them.

import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { gcm } from '@noble/ciphers/aes.js';
import WebSocket from 'ws';
import readline from 'node:readline';

const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });
const LABEL = 'corvane-bridge-v1/';

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (s) => new Uint8Array(Buffer.from(s, 'hex'));
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const b64url = (b) => Buffer.from(b).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const derive = (ikm, salt, label, n) => hkdf(sha256, ikm, salt, enc.encode(LABEL + label), n);

function fingerprint(message) {
  return b64url(sha256(concat(enc.encode('corvane-bridge-v1/fp'), message)).slice(0, 16));
}

function verificationCode(bytes) {
  const v = ((bytes[0] << 24) >>> 0) + (bytes[1] << 16) + (bytes[2] << 8) + bytes[3];
  const digits = String(v % 1000000).padStart(6, '0');
  return digits.slice(0, 3) + ' ' + digits.slice(3);
}

class Direction {
  constructor(key, tag) {
    this.key = key;
    this.tag = tag;
    this.rekeys = 0n;
    this.counter = 0n;
  }
  keyFor(c) {
    while (this.rekeys < c / 10000n) {
      this.key = derive(this.key, undefined, 'rekey', 32);
      this.rekeys += 1n;
    }
    return this.key;
  }
}

function header(c) {
  const h = new Uint8Array(9);
  h[0] = 0x10;
  new DataView(h.buffer).setBigUint64(1, c, false);
  return h;
}

function nonce(tag, counterBytes) {
  const n = new Uint8Array(12);
  n[0] = tag;
  n.set(counterBytes, 4);
  return n;
}

function seal(dir, plaintext) {
  const c = dir.counter;
  dir.counter += 1n;
  const h = header(c);
  const key = dir.keyFor(c);
  const sealed = gcm(key, nonce(dir.tag, h.subarray(1)), h).encrypt(plaintext);
  return { counter: c, frame: concat(h, sealed) };
}

// The plaintext bytes, or a string naming why the frame was refused.
function open(dir, frame) {
  if (frame.length <= 24 || frame[0] !== 0x10) return 'unexpected';
  const c = new DataView(frame.buffer, frame.byteOffset, frame.length).getBigUint64(1, false);
  if (c !== dir.counter) return 'counter';
  const key = dir.keyFor(c);
  let plain;
  try {
    plain = gcm(key, nonce(dir.tag, frame.subarray(1, 9)), frame.subarray(0, 9)).decrypt(frame.subarray(9));
  } catch {
    return 'altered';
  }
  dir.counter += 1n;
  return { counter: c, plain };
}

function newKeys() {
  const xSecret = x25519.utils.randomSecretKey();
  const xPublic = x25519.getPublicKey(xSecret);
  const kem = ml_kem768.keygen();
  const message = concat(xPublic, kem.publicKey);
  return { xSecret, kemSecret: kem.secretKey, message };
}

function completePairing(keys, reply) {
  const hostX = reply.subarray(0, 32);
  const ct = reply.subarray(32);
  const secret = concat(x25519.getSharedSecret(keys.xSecret, hostX), ml_kem768.decapsulate(ct, keys.kemSecret));
  const transcript = sha256(concat(keys.message, reply));
  return {
    w2h: derive(secret, transcript, 'web-to-host', 32),
    h2w: derive(secret, transcript, 'host-to-web', 32),
    code: verificationCode(derive(secret, transcript, 'verification', 4)),
  };
}

function vectors(input) {
  // Host frames are opened with the host-to-web key ('H'), web frames sealed
  // with the web-to-host key ('W'), each direction moved to the counter asked.
  const out = { opened: [], sealed: [] };
  for (const f of input.host_frames || []) {
    const dir = new Direction(unhex(input.h2w), 0x48);
    dir.counter = BigInt(f.counter);
    const r = open(dir, unhex(f.hex));
    out.opened.push(typeof r === 'string' ? { error: r } : { text: dec.decode(r.plain), rekeys: Number(dir.rekeys) });
  }
  for (const c of input.web_counters || []) {
    const dir = new Direction(unhex(input.w2h), 0x57);
    dir.counter = BigInt(c);
    out.sealed.push({ counter: c, hex: hex(seal(dir, enc.encode(input.plaintext)).frame) });
  }
  if (input.pairing_hex) {
    const m = unhex(input.pairing_hex);
    out.fingerprint = fingerprint(m);
  }
  if (input.code_hex) out.code = verificationCode(unhex(input.code_hex));
  return out;
}

function lineMode() {
  const emit = (e) => process.stdout.write(JSON.stringify(e) + '\n');
  const keys = newKeys();
  let ws = null;
  let send = null;
  let receive = null;

  const onBinary = (data) => {
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.length);
    if (bytes[0] === 0x02 && !send) {
      const p = completePairing(keys, bytes.slice(1));
      send = new Direction(p.w2h, 0x57);
      receive = new Direction(p.h2w, 0x48);
      emit({ ev: 'paired', code: p.code, w2h: hex(p.w2h), h2w: hex(p.h2w) });
      return;
    }
    if (!receive) return emit({ ev: 'unexpected_binary', hex: hex(bytes) });
    const r = open(receive, bytes.slice());
    if (typeof r === 'string') return emit({ ev: 'bad_frame', error: r });
    let msg;
    try {
      msg = JSON.parse(dec.decode(r.plain));
    } catch {
      return emit({ ev: 'bad_frame', error: 'json' });
    }
    emit({ ev: 'message', msg, counter: Number(r.counter) });
  };

  const commands = {
    open(cmd) {
      ws = new WebSocket(cmd.url);
      ws.on('open', () => ws.send(JSON.stringify({ t: 'open' })));
      ws.on('message', (data, isBinary) => {
        if (isBinary) return onBinary(data);
        let msg = null;
        try {
          msg = JSON.parse(data.toString());
        } catch {}
        if (msg && msg.t === 'opened') {
          const fp = fingerprint(keys.message);
          return emit({ ev: 'opened', channel: msg.channel, fingerprint: fp, pairing: `corvane-web:${msg.channel}:${fp}` });
        }
        if (msg && msg.t === 'peer') return emit({ ev: 'peer' });
        emit({ ev: 'text', msg });
      });
      ws.on('close', (code) => emit({ ev: 'closed', code }));
      ws.on('error', (e) => emit({ ev: 'error', error: String(e.message || e) }));
    },
    pair() {
      ws.send(concat(Uint8Array.of(0x01), keys.message));
    },
    pair_raw(cmd) {
      ws.send(unhex(cmd.hex));
    },
    call(cmd) {
      const msg = { t: 'call', m: cmd.m };
      if ('id' in cmd) msg.id = cmd.id;
      if ('p' in cmd) msg.p = cmd.p;
      const { counter, frame } = seal(send, enc.encode(JSON.stringify(msg)));
      ws.send(frame);
      emit({ ev: 'sent', counter: Number(counter) });
    },
    seal(cmd) {
      const plain = typeof cmd.raw === 'string' ? enc.encode(cmd.raw) : enc.encode(JSON.stringify(cmd.msg));
      const { counter, frame } = seal(send, plain);
      emit({ ev: 'sealed', counter: Number(counter), hex: hex(frame) });
    },
    send_hex(cmd) {
      ws.send(unhex(cmd.hex));
    },
    junk(cmd) {
      ws.send(new Uint8Array(cmd.size).fill(0x10));
    },
    text(cmd) {
      ws.send(JSON.stringify(cmd.msg));
    },
    close() {
      ws.close(1000);
    },
  };

  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => {
    if (!line.trim()) return;
    const cmd = JSON.parse(line);
    try {
      commands[cmd.op](cmd);
    } catch (e) {
      emit({ ev: 'error', error: String(e.message || e) });
    }
  });
  rl.on('close', () => process.exit(0));
}

if (process.argv[2] === 'vectors') {
  let text = '';
  process.stdin.on('data', (d) => (text += d));
  process.stdin.on('end', () => process.stdout.write(JSON.stringify(vectors(JSON.parse(text)))));
} else {
  lineMode();
}
