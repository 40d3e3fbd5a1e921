// One host session of the browser bridge as the page runs it: joined on the relay,
// the browser's hello answered and the code shown, the user's accept or refusal, the
// calls answered through the method table, and the end (revoke, refusal, 15 minutes
// without a call, the relay's end, a protocol breach). Ending is final.
import {
  FrameChannel,
  hostKeyAgreement,
  HOST_HELLO,
  helloFingerprint,
  openFrame,
  ProtocolError,
  sealFrame,
  WEB_HELLO,
  wipeChannel,
} from "./bridgeCipher";
import { MethodError, MethodTable } from "./methodTable";
import { LinkTimers, realTimers } from "./relayLink";

export type HostState = "connecting" | "waiting_web" | "verifying" | "active" | "ended";

export interface HostSnapshot {
  state: HostState;
  verification: string | null;
  readOnly: boolean;
  startedAt: number;
  lastActivity: number;
  endReason: string | null;
}

/** What the session needs of its relay link (a RelayLink, or a test's stand-in). */
export interface HostLink {
  join(channel: string): Promise<void>;
  send(bytes: Uint8Array): void;
  close(): void;
}

export interface HostLinkEvents {
  frame: (bytes: Uint8Array) => void;
  ended: (reason: string) => void;
}

export interface HostDescription {
  name: string;
  platform: string;
}

export interface HostSessionOptions {
  createLink: (events: HostLinkEvents) => HostLink;
  table: MethodTable;
  host: HostDescription;
  excluded: { email: string; reason: string }[];
  onChange?: (snapshot: HostSnapshot) => void;
  idleLockMs?: number;
  timers?: LinkTimers;
}

export const IDLE_LOCK_MS = 900000;

export class HostSession {
  private snap: HostSnapshot;
  private channel: FrameChannel | null = null;
  private fingerprint: string | null = null;
  private link: HostLink;
  private linkEnded = false;
  private idle: unknown = null;
  private readonly timers: LinkTimers;

  constructor(private readonly options: HostSessionOptions) {
    this.timers = options.timers ?? realTimers;
    const now = this.timers.now();
    this.snap = { state: "connecting", verification: null, readOnly: false, startedAt: now, lastActivity: now, endReason: null };
    this.link = options.createLink({
      frame: (bytes) => this.frame(bytes),
      ended: (reason) => {
        this.linkEnded = true;
        this.end(reason);
      },
    });
  }

  snapshot(): HostSnapshot {
    return { ...this.snap };
  }

  private change(patch: Partial<HostSnapshot>) {
    this.snap = { ...this.snap, ...patch };
    this.options.onChange?.(this.snapshot());
  }

  async connect(channel: string, fingerprint: string | null): Promise<void> {
    this.fingerprint = fingerprint;
    try {
      await this.link.join(channel);
    } catch (e) {
      // The link failed on its own: nothing to close.
      this.linkEnded = true;
      this.end(e instanceof Error && e.message ? e.message : "join_failed");
      throw e;
    }
    if (this.snap.state === "connecting") this.change({ state: "waiting_web" });
  }

  accept(readOnly: boolean) {
    if (this.snap.state !== "verifying" || !this.channel) return;
    this.send({ t: "accept", readOnly, host: this.options.host, excluded: this.options.excluded });
    this.change({ state: "active", readOnly });
    this.touch();
  }

  refuse() {
    if (this.snap.state === "ended") return;
    if (this.channel) this.send({ t: "refuse" });
    this.end("refused");
  }

  revoke(reason = "revoked") {
    if (this.snap.state === "ended") return;
    if (this.snap.state === "active") this.send({ t: "bye", reason });
    this.end(reason);
  }

  private send(message: unknown) {
    if (!this.channel || this.snap.state === "ended") return;
    this.link.send(sealFrame(this.channel.send, message));
  }

  private touch() {
    if (this.idle !== null) this.timers.clearTimeout(this.idle);
    this.idle = this.timers.setTimeout(() => this.revoke("idle"), this.options.idleLockMs ?? IDLE_LOCK_MS);
    this.change({ lastActivity: this.timers.now() });
  }

  private end(reason: string) {
    if (this.snap.state === "ended") return;
    if (this.idle !== null) this.timers.clearTimeout(this.idle);
    this.idle = null;
    if (this.channel) wipeChannel(this.channel);
    this.channel = null;
    if (!this.linkEnded) this.link.close();
    this.change({ state: "ended", endReason: reason, verification: null });
  }

  private frame(bytes: Uint8Array) {
    if (this.snap.state === "ended") return;
    try {
      if (bytes[0] === WEB_HELLO) {
        this.hello(bytes.slice(1));
        return;
      }
      if (!this.channel) throw new ProtocolError("frame before the hello");
      const message = openFrame(this.channel.receive, bytes) as Record<string, unknown> | null;
      if (message && typeof message === "object" && message.t === "call") void this.call(message);
    } catch (e) {
      this.end(e instanceof ProtocolError ? "protocol" : "error");
    }
  }

  private hello(webHello: Uint8Array) {
    if (this.channel) throw new ProtocolError("second hello");
    if (this.fingerprint !== null && helloFingerprint(webHello) !== this.fingerprint) {
      this.end("fingerprint_mismatch");
      return;
    }
    const agreed = hostKeyAgreement(webHello);
    const frame = new Uint8Array(1 + agreed.hostHello.length);
    frame[0] = HOST_HELLO;
    frame.set(agreed.hostHello, 1);
    this.link.send(frame);
    this.channel = agreed.channel;
    this.change({ state: "verifying", verification: agreed.verification });
  }

  private async call(message: Record<string, unknown>) {
    const id = message.id;
    if (typeof id !== "number") return;
    const fail = (code: string, text?: string) => this.send({ id, t: "error", e: { code, message: text ?? code } });
    if (this.snap.state !== "active") return fail("not_accepted");
    const method = typeof message.m === "string" ? this.options.table.get(message.m) : undefined;
    if (!method) return fail("unknown_method");
    if (method.write && this.snap.readOnly) return fail("read_only");
    const p = message.p;
    const params = p && typeof p === "object" && !Array.isArray(p) ? (p as Record<string, unknown>) : {};
    this.touch();
    try {
      const r = await method.run(params);
      this.send({ id, t: "result", r: r ?? null });
    } catch (e) {
      if (e instanceof MethodError) fail(e.code, e.message);
      else fail("failed", e instanceof Error ? e.message : String(e));
    }
  }
}
