// The page's bridge host against a browser written here from the protocol alone: the
// same keys and code on both sides, calls gated by acceptance and the read-only flag,
// frames refused out of order, the re-key at 10000 frames, and every way a session ends.
import { describe, expect, it } from "vitest";
import { x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { canonicalJson, Direction, helloFingerprint, openFrame, sealFrame, verificationText } from "./bridgeCipher";
import { HostLink, HostLinkEvents, HostSession, HostSnapshot } from "./hostSession";
import { createMethodTable, BridgeBackend } from "./methodTable";
import { LinkTimers } from "./relayLink";

const enc = new TextEncoder();

/** The browser's side, derived independently of the host's module. */
function browser() {
  const x = x25519.keygen();
  const kem = ml_kem768.keygen();
  const hello = new Uint8Array([...x.publicKey, ...kem.publicKey]);
  return {
    hello,
    finish(hostHello: Uint8Array) {
      const hostX = hostHello.slice(0, 32);
      const kemShared = ml_kem768.decapsulate(hostHello.slice(32), kem.secretKey);
      const ikm = new Uint8Array([...x25519.getSharedSecret(x.secretKey, hostX), ...kemShared]);
      const salt = sha256(new Uint8Array([...hello, ...hostHello]));
      const key = (label: string, n: number) => hkdf(sha256, ikm, salt, enc.encode(`corvane-bridge-v1/${label}`), n);
      const code = key("verification", 4);
      const value = new DataView(code.buffer, code.byteOffset, 4).getUint32(0);
      return {
        verification: verificationText(value),
        send: { key: key("web-to-host", 32), epoch: 0, counter: 0n, tag: 87 } as Direction,
        receive: { key: key("host-to-web", 32), epoch: 0, counter: 0n, tag: 72 } as Direction,
      };
    },
  };
}

class ManualTimers implements LinkTimers {
  t = 1_000_000;
  private pending: { at: number; fn: () => void; id: number }[] = [];
  private next = 1;
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => {
    const id = this.next++;
    this.pending.push({ at: this.t + ms, fn, id });
    return id;
  };
  clearTimeout = (h: unknown) => {
    this.pending = this.pending.filter((p) => p.id !== h);
  };
  advance(ms: number) {
    this.t += ms;
    const due = this.pending.filter((p) => p.at <= this.t);
    this.pending = this.pending.filter((p) => p.at > this.t);
    for (const p of due) p.fn();
  }
}

const backend = {
  getAccounts: async () => [{ id: "acc", email: "me@x.fr" }],
  deleteEmail: async () => null,
} as unknown as BridgeBackend;

async function paired(fingerprint: "match" | "other" | null = null) {
  const sent: Uint8Array[] = [];
  let events!: HostLinkEvents;
  let closed = false;
  const timers = new ManualTimers();
  const snapshots: HostSnapshot[] = [];
  const session = new HostSession({
    createLink: (e) => {
      events = e;
      return { join: async () => {}, send: (b) => sent.push(b), close: () => (closed = true) } satisfies HostLink;
    },
    table: createMethodTable({ backend }),
    host: { name: "Corvane sur Linux", platform: "linux" },
    excluded: [],
    onChange: (s) => snapshots.push(s),
    timers,
  });
  const web = browser();
  const fp = fingerprint === "match" ? helloFingerprint(web.hello) : fingerprint === "other" ? "A".repeat(22) : null;
  await session.connect("c".repeat(22), fp);
  events.frame(new Uint8Array([1, ...web.hello]));
  const reply = sent.shift();
  const keys = reply && reply[0] === 2 ? web.finish(reply.slice(1)) : null;
  const call = async (m: string, p: unknown = {}, id = 7) => {
    events.frame(sealFrame(keys!.send, { t: "call", id, m, p }));
    await new Promise((r) => setTimeout(r, 0));
    return openFrame(keys!.receive, sent.shift()!) as Record<string, unknown>;
  };
  return { session, sent, events, timers, snapshots, keys, reply, call, closed: () => closed };
}

describe("bridge host session", () => {
  it("agrees with the browser on the code and the keys, and answers its calls", async () => {
    const h = await paired("match");
    expect(h.reply?.length).toBe(1121);
    expect(h.session.snapshot().state).toBe("verifying");
    expect(h.session.snapshot().verification).toBe(h.keys!.verification);
    expect(await h.call("accounts")).toEqual({ id: 7, t: "error", e: { code: "not_accepted", message: "not_accepted" } });

    h.session.accept(true);
    const accept = openFrame(h.keys!.receive, h.sent.shift()!);
    expect(accept).toEqual({ t: "accept", readOnly: true, host: { name: "Corvane sur Linux", platform: "linux" }, excluded: [] });
    expect(await h.call("accounts", [1, 2])).toEqual({
      id: 7, t: "result",
      r: [{ id: "acc", email: "me@x.fr", displayName: null, color: null, excluded: false }],
    });
    expect((await h.call("delete", { accountId: "acc", folder: "INBOX", uid: 1 })).e).toEqual({ code: "read_only", message: "read_only" });
    expect((await h.call("block", { entries: [] })).e).toEqual({ code: "unknown_method", message: "unknown_method" });
    expect((await h.call("prefs")).e).toMatchObject({ code: "unknown_method" });
    expect(h.session.snapshot().state).toBe("active");
  });

  it("ends on a fingerprint that does not match, and on a frame out of order", async () => {
    const wrong = await paired("other");
    expect(wrong.session.snapshot()).toMatchObject({ state: "ended", endReason: "fingerprint_mismatch" });

    const h = await paired();
    h.session.accept(false);
    openFrame(h.keys!.receive, h.sent.shift()!);
    h.keys!.send.counter += 1n; // one frame skipped
    h.events.frame(sealFrame(h.keys!.send, { t: "call", id: 1, m: "accounts", p: {} }));
    expect(h.session.snapshot()).toMatchObject({ state: "ended", endReason: "protocol" });
    expect(h.closed()).toBe(true);
  });

  it("re-keys at frame 10000 the way the browser does", async () => {
    const h = await paired();
    h.session.accept(false);
    openFrame(h.keys!.receive, h.sent.shift()!);
    // Both sides jump to frame 9999: that frame still uses the first key, 10000 the next.
    h.keys!.send.counter = 9999n;
    (h.session as unknown as { channel: { receive: Direction } }).channel.receive.counter = 9999n;
    const before = h.keys!.send.key.slice();
    expect((await h.call("accounts", {}, 1)).t).toBe("result");
    expect(h.keys!.send.epoch).toBe(0);
    expect((await h.call("thread", { accountId: "acc", threadId: "0123456789abcdef" }, 2)).t).toBe("error");
    expect(h.keys!.send.epoch).toBe(1);
    expect(h.keys!.send.key).not.toEqual(before);
    expect(h.session.snapshot().state).toBe("active");
    // The host opened frame 10000 only because it rotated its key as the browser did.
    const hostReceive = (h.session as unknown as { channel: { receive: Direction } }).channel.receive;
    expect(hostReceive.epoch).toBe(1);
    expect(hostReceive.key).toEqual(h.keys!.send.key);
  });

  it("ends after 15 minutes without a call, and on revoke with a bye", async () => {
    const h = await paired();
    h.session.accept(false);
    openFrame(h.keys!.receive, h.sent.shift()!);
    h.timers.advance(14 * 60 * 1000);
    await h.call("accounts");
    h.timers.advance(14 * 60 * 1000);
    expect(h.session.snapshot().state).toBe("active");
    h.timers.advance(60 * 1000 + 1);
    expect(openFrame(h.keys!.receive, h.sent.shift()!)).toEqual({ t: "bye", reason: "idle" });
    expect(h.session.snapshot()).toMatchObject({ state: "ended", endReason: "idle", verification: null });

    const r = await paired();
    r.session.accept(false);
    openFrame(r.keys!.receive, r.sent.shift()!);
    r.session.revoke();
    expect(openFrame(r.keys!.receive, r.sent.shift()!)).toEqual({ t: "bye", reason: "revoked" });
    expect(r.session.snapshot()).toMatchObject({ state: "ended", endReason: "revoked" });
    r.session.accept(false);
    expect(r.sent).toEqual([]);
    expect(r.snapshots.map((s) => s.state)).toEqual(["waiting_web", "verifying", "active", "active", "ended"]);
  });

  it("refuses: tells the browser and ends", async () => {
    const h = await paired();
    h.session.refuse();
    expect(openFrame(h.keys!.receive, h.sent.shift()!)).toEqual({ t: "refuse" });
    expect(h.session.snapshot().endReason).toBe("refused");
  });

  it("shows a small verification value with its leading zeros, and writes keys in byte order", () => {
    expect(verificationText(42)).toBe("000 042");
    expect(canonicalJson({ t: "result", id: 1, r: { "2024": 1, b: [{ z: 1, a: null }], "é": 2, a: undefined } })).toBe(
      '{"id":1,"r":{"2024":1,"b":[{"a":null,"z":1}],"é":2},"t":"result"}',
    );
  });
});
