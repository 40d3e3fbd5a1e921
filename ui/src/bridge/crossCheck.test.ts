// The page host's frames against the independent web client of the native host's
// tests (tests/bridge/web_client, written from the protocol alone): frames sealed
// here open there and the other way round, at counters 0, 9999, 10000 and 20000,
// where the keys have rotated none, none, once and twice.
import { describe, expect, it } from "vitest";
import { Direction, openFrame, sealFrame } from "./bridgeCipher";

// Vitest runs in ui/.
const CWD = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
const CLIENT_DIR = `${CWD}/../tests/bridge/web_client/`;
const CLIENT = `${CLIENT_DIR}client.mjs`;
// Node's own modules, by a name the page's type check does not resolve (it has no Node types).
const nodeModule = (name: string) => import(/* @vite-ignore */ name);
const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
const unhex = (s: string) => new Uint8Array(s.match(/../g)!.map((h) => parseInt(h, 16)));

describe("frames across implementations", () => {
  it("open on the web client's side and back", async () => {
    const { execFileSync } = await nodeModule("node:child_process");
    const { existsSync } = await nodeModule("node:fs");
    // tools/setup.sh installs the client's packages; without them this check cannot run.
    expect(existsSync(`${CLIENT_DIR}node_modules/@noble/ciphers`), CLIENT_DIR).toBe(true);
    const h2w = new Uint8Array(32).map((_, i) => i + 1);
    const w2h = new Uint8Array(32).map((_, i) => 200 - i);
    const counters = [0, 9999, 10000, 20000];
    const hostFrames = counters.map((c) => {
      const d: Direction = { key: h2w.slice(), epoch: 0, counter: BigInt(c), tag: 72 };
      return { counter: c, hex: hex(sealFrame(d, { t: "result", id: c, r: { ok: true } })) };
    });
    const plaintext = JSON.stringify({ t: "call", id: 3, m: "accounts", p: {} });
    const out = JSON.parse(
      execFileSync("node", [CLIENT, "vectors"], {
        input: JSON.stringify({ h2w: hex(h2w), w2h: hex(w2h), host_frames: hostFrames, web_counters: counters, plaintext }),
      }).toString(),
    );
    expect(out.opened.map((o: { text: string }) => o.text)).toEqual(
      counters.map((c) => `{"id":${c},"r":{"ok":true},"t":"result"}`),
    );
    for (const [i, s] of (out.sealed as { hex: string }[]).entries()) {
      const d: Direction = { key: w2h.slice(), epoch: 0, counter: BigInt(counters[i]), tag: 87 };
      expect(openFrame(d, unhex(s.hex))).toEqual(JSON.parse(plaintext));
    }
  });
});
