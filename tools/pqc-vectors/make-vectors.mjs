// Writes tests/veltatransfer/vectors/pqc.json: the outputs of independent
// implementations (@noble/post-quantum, @noble/curves, @noble/hashes and the
// openssl command line) for fixed seeds, messages and randomness. Run once
// from the repository root after `npm ci` in ui/:
//   node tools/pqc-vectors/make-vectors.mjs
// The C++ tests compare the transfer core with these bytes.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const mod = (p) => import(new URL(`../../ui/node_modules/@noble/${p}`, import.meta.url));
const { ml_kem768 } = await mod('post-quantum/ml-kem.js');
const { ml_dsa65 } = await mod('post-quantum/ml-dsa.js');
const { ed25519, x25519 } = await mod('curves/ed25519.js');
const { sha256 } = await mod('hashes/sha2.js');
const { extract, expand } = await mod('hashes/hkdf.js');

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const enc = (s) => new TextEncoder().encode(s);
const cat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};
// A fixed byte pattern, so that no vector needs a random source.
const pattern = (n, a, b) => Uint8Array.from({ length: n }, (_, i) => (i * a + b) & 0xff);
const same = (what, x, y) => { if (hex(x) !== hex(y)) throw new Error(`${what}: noble and openssl differ`); };

// ------------------------------------------------------------- openssl
const work = mkdtempSync(join(tmpdir(), 'pqc-vectors-'));
const openssl = (args, input) => execFileSync('openssl', args, { input, cwd: work });
const PKCS8 = { ed25519: '302e020100300506032b657004220420', x25519: '302e020100300506032b656e04220420' };
let keyNo = 0;
const privFile = (kind, secret) => {
  const f = join(work, `k${keyNo++}.der`);
  writeFileSync(f, Buffer.concat([Buffer.from(PKCS8[kind], 'hex'), Buffer.from(secret)]));
  return f;
};
// The raw public key: the last 32 bytes of the SubjectPublicKeyInfo.
const opensslPublic = (kind, secret) =>
  new Uint8Array(openssl(['pkey', '-inform', 'DER', '-in', privFile(kind, secret), '-pubout', '-outform', 'DER']).subarray(-32));
const opensslEdSign = (seed, msg) => {
  const m = join(work, `m${keyNo}.bin`);
  writeFileSync(m, msg);
  return new Uint8Array(openssl(['pkeyutl', '-sign', '-rawin', '-keyform', 'DER', '-inkey', privFile('ed25519', seed), '-in', m]));
};
const opensslX25519 = (secret, peerSecret) => {
  const peer = join(work, `p${keyNo}.der`);
  openssl(['pkey', '-inform', 'DER', '-in', privFile('x25519', peerSecret), '-pubout', '-outform', 'DER', '-out', peer]);
  return new Uint8Array(openssl(['pkeyutl', '-derive', '-keyform', 'DER', '-inkey', privFile('x25519', secret),
    '-peerform', 'DER', '-peerkey', peer]));
};
const opensslHkdf = (mode, opts, keylen) => {
  const args = ['kdf', '-binary', '-kdfopt', 'digest:SHA256', '-kdfopt', `mode:${mode}`];
  for (const [k, v] of Object.entries(opts)) args.push('-kdfopt', `${k}:${v}`);
  if (keylen !== undefined) args.push('-keylen', String(keylen));
  return new Uint8Array(openssl([...args, 'HKDF']));
};

// ------------------------------------------------------------- ML-KEM-768
const mlkem = [0, 1, 2].map((k) => {
  const seed = pattern(64, 7 + 2 * k, 11 * k + 1);
  const m = pattern(32, 5 + k, 200 + k);
  const { publicKey } = ml_kem768.keygen(seed);
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
  return { seed: hex(seed), publicKey: hex(publicKey), encapsRandom: hex(m),
           ciphertext: hex(cipherText), sharedSecret: hex(sharedSecret) };
});

// ------------------------------------------------------------- ML-DSA-65
const longMessage = pattern(3219, 13, 3);
const messages = [new Uint8Array(0), Uint8Array.of(0x61), longMessage];
const mldsa = [0, 1].map((k) => {
  const seed = pattern(32, 3 + 4 * k, 17 * k + 9);
  const { publicKey, secretKey } = ml_dsa65.keygen(seed);
  return { seed: hex(seed), publicKey: hex(publicKey),
           signatures: messages.map((msg) => ({ message: hex(msg),
             signature: hex(ml_dsa65.sign(msg, secretKey, { extraEntropy: false })) })) };
});

// ------------------------------------------------------------- Ed25519
const ed = [0, 1].map((k) => {
  const seed = pattern(32, 9 + k, 50 * k + 4);
  const pub = ed25519.getPublicKey(seed);
  same('ed25519 public key', pub, opensslPublic('ed25519', seed));
  return { seed: hex(seed), publicKey: hex(pub), signatures: messages.map((msg) => {
    const sig = ed25519.sign(msg, seed);
    // The command line cannot sign an empty input.
    if (msg.length > 0) same('ed25519 signature', sig, opensslEdSign(seed, msg));
    return { message: hex(msg), signature: hex(sig) };
  }) };
});

// Encodings that are no point: y = p, x = 0 with its sign bit set, and the
// first small y whose x^2 has no square root.
const refused = (bytes) => { try { ed25519.Point.fromBytes(bytes); return false; } catch { return true; } };
const le = (n) => Uint8Array.from({ length: 32 }, (_, i) => Number((n >> BigInt(8 * i)) & 0xffn));
const p = (1n << 255n) - 19n;
let y = 2n;
while (!refused(le(y))) y += 1n;
const signedZero = le(1n);
signedZero[31] |= 0x80;
const nonPoints = [le(p), signedZero, le(y)];
for (const k of nonPoints) if (!refused(k)) throw new Error('a non-point encoding was accepted');

// ------------------------------------------------------------- X25519
// The second secret has its clamped bits the other way round: the public
// key must not change.
const xSecrets = [pattern(32, 29, 1), pattern(32, 31, 2), Uint8Array.from(pattern(32, 31, 2), (b, i) =>
  i === 0 ? b ^ 0x07 : i === 31 ? (b ^ 0x80) ^ 0x40 : b)];
const xvec = xSecrets.map((s) => {
  const pub = x25519.getPublicKey(s);
  same('x25519 public key', pub, opensslPublic('x25519', s));
  return { secret: hex(s), publicKey: hex(pub) };
});
const xshared = { secret: hex(xSecrets[0]), peerPublic: xvec[1].publicKey,
  shared: hex(x25519.getSharedSecret(xSecrets[0], unhex(xvec[1].publicKey))) };
same('x25519 shared secret', unhex(xshared.shared), opensslX25519(xSecrets[0], xSecrets[1]));

// ------------------------------------------------------------- HKDF-SHA-256
const ikm = pattern(64, 37, 5);
const hkdf = [
  { salt: null, info: [enc('vltr-v2-hybrid-kem')], length: 32 },
  { salt: pattern(13, 3, 1), info: [enc('part one '), enc('part two')], length: 42 },
  { salt: null, info: [], length: 8160 },
].map((c) => {
  const prk = extract(sha256, ikm, c.salt ?? undefined);
  const info = cat(...c.info);
  const okm = expand(sha256, prk, info, c.length);
  const saltOpt = c.salt ? { hexsalt: hex(c.salt) } : {};
  same('hkdf extract', prk, opensslHkdf('EXTRACT_ONLY', { hexkey: hex(ikm), ...saltOpt }, 32));
  same('hkdf expand', okm, opensslHkdf('EXPAND_ONLY', { hexkey: hex(prk), ...(info.length ? { hexinfo: hex(info) } : {}) }, c.length));
  return { ikm: hex(ikm), salt: c.salt ? hex(c.salt) : null, info: c.info.map(hex), prk: hex(prk),
           length: c.length, okm: hex(okm) };
});

// ------------------------------------------------------------- hybrid KEM
// The recipient is ML-KEM seed 0 with X25519 secret 0; the sender's
// randomness is the ML-KEM message of vector 0, then the one-time secret.
const oneTime = pattern(32, 41, 77);
const hybridIkm = cat(x25519.getSharedSecret(oneTime, unhex(xvec[0].publicKey)), unhex(mlkem[0].sharedSecret));
const hybrid = { recipientMlkemSeed: mlkem[0].seed, recipientX25519Secret: xvec[0].secret,
  random: mlkem[0].encapsRandom + hex(oneTime), ephemeralPublic: hex(x25519.getPublicKey(oneTime)),
  ciphertext: mlkem[0].ciphertext,
  key: hex(expand(sha256, extract(sha256, hybridIkm), enc('vltr-v2-hybrid-kem'), 32)) };

// ------------------------------------------------------------- identity
// Keys of one identity from fixed seeds: its fingerprints and the
// comparison code of its encryption keys, from the byte layouts alone.
const id = { x25519: xSecrets[0], mlkem: unhex(mlkem[1].seed), ed25519: pattern(32, 9, 4), mldsa: unhex(mldsa[0].seed) };
const pubs = cat(x25519.getPublicKey(id.x25519), ml_kem768.keygen(id.mlkem).publicKey,
                 ed25519.getPublicKey(id.ed25519), ml_dsa65.keygen(id.mldsa).publicKey);
const groups = (d) => Array.from({ length: 8 }, (_, i) => hex(d.subarray(2 * i, 2 * i + 2)).toUpperCase()).join(' ');
const crockford = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
const code = (d) => {
  let bits = '';
  for (const b of d.subarray(0, 7)) bits += b.toString(2).padStart(8, '0');
  const chars = Array.from({ length: 10 }, (_, i) => crockford[parseInt(bits.slice(5 * i, 5 * i + 5), 2)]);
  return chars.slice(0, 5).join('') + '-' + chars.slice(5).join('');
};
const identity = {
  x25519Secret: hex(id.x25519), mlkemSeed: hex(id.mlkem), ed25519Seed: hex(id.ed25519), mldsaSeed: hex(id.mldsa),
  email: 'Alice@Example.ORG',
  fingerprint: groups(sha256(cat(enc('vltr-v2-fingerprint'), enc('alice@example.org'), pubs))),
  accountKeyFingerprint: groups(sha256(cat(enc('vltr-v2-account-key'), pubs))),
  pairingCode: code(sha256(cat(enc('vltr-pairing-v1'), pubs.subarray(0, 32), pubs.subarray(32, 32 + 1184)))),
};

rmSync(work, { recursive: true });
const out = new URL('../../tests/veltatransfer/vectors/pqc.json', import.meta.url);
writeFileSync(out, JSON.stringify({ mlkem768: mlkem, mldsa65: mldsa, ed25519: ed, ed25519NonPoints: nonPoints.map(hex), x25519: xvec,
  x25519Shared: xshared, hkdf, hybrid, identity }, null, 1) + '\n');
console.log('wrote', out.pathname);
