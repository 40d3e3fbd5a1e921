// The host's websocket link to the bridge relay: join a channel, forward binary
// frames, and after a drop (close 1006) resume on the same channel within the resume
// window, with waits of 0.5 s doubling to 8 s and a fresh ticket each time. A
// handshake the relay leaves unanswered fails after 15 s, as the native host's does,
// so a stalled relay never holds the session in "connecting".

export interface SocketLike {
  binaryType: string;
  readyState: number;
  send(data: string | Uint8Array): void;
  close(code?: number): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface LinkTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimers: LinkTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface RelayLinkOptions {
  url: string;
  getTicket: (channel: string) => Promise<string>;
  openSocket?: (url: string) => SocketLike;
  timers?: LinkTimers;
  resumeWindowMs?: number;
}

export interface RelayLinkEvents {
  frame?: (bytes: Uint8Array) => void;
  peer?: (up: boolean) => void;
  ended?: (reason: string) => void;
  reconnecting?: (flag: boolean) => void;
}

const OPEN = 1;
const FIRST_WAIT_MS = 500;
const LONGEST_WAIT_MS = 8000;
export const HANDSHAKE_LIMIT_MS = 15000;

/** Replies that end resuming at once: the relay will not take this channel back. */
function stopsResuming(text: string): boolean {
  return /^relay_closed_44\d\d$/.test(text) || text === "not_found" || text === "not_authenticated";
}

export class RelayLink {
  private socket: SocketLike | null = null;
  private queue: Uint8Array[] = [];
  private finished = false;
  private channel = "";
  private secret = "";
  private readonly timers: LinkTimers;
  private readonly openSocket: (url: string) => SocketLike;

  constructor(
    private readonly options: RelayLinkOptions,
    private readonly on: RelayLinkEvents,
  ) {
    this.timers = options.timers ?? realTimers;
    this.openSocket =
      options.openSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
  }

  async join(channel: string): Promise<void> {
    this.channel = channel;
    const ticket = await this.options.getTicket(channel);
    const reply = await this.handshake({ t: "join", channel, ticket }, "joined");
    this.secret = typeof reply.resume === "string" ? reply.resume : "";
  }

  send(bytes: Uint8Array) {
    if (this.finished) return;
    if (this.socket && this.socket.readyState === OPEN) this.socket.send(bytes);
    else this.queue.push(bytes);
  }

  /** Finishes quietly: no "ended" event. */
  close() {
    if (this.finished) return;
    this.finished = true;
    const s = this.socket;
    this.socket = null;
    s?.close(1000);
  }

  private finish(reason: string) {
    if (this.finished) return;
    this.finished = true;
    const s = this.socket;
    this.socket = null;
    s?.close(1000);
    this.on.ended?.(reason);
  }

  private handshake(request: Record<string, unknown>, expected: string): Promise<Record<string, unknown>> {
    return new Promise((resolve, reject) => {
      const socket = this.openSocket(this.options.url);
      socket.binaryType = "arraybuffer";
      let done = false;
      const limit = this.timers.setTimeout(() => {
        if (done) return;
        done = true;
        socket.onclose = null;
        socket.close(1000);
        reject(new Error("lost"));
      }, HANDSHAKE_LIMIT_MS);
      const settle = () => {
        done = true;
        this.timers.clearTimeout(limit);
      };
      socket.onopen = () => socket.send(JSON.stringify(request));
      socket.onerror = () => {};
      socket.onmessage = (ev) => {
        if (done) {
          this.message(socket, ev.data);
          return;
        }
        if (typeof ev.data !== "string") return;
        let msg: Record<string, unknown>;
        try {
          msg = JSON.parse(ev.data);
        } catch {
          return;
        }
        if (msg.t === expected) {
          settle();
          this.adopt(socket);
          resolve(msg);
        } else if (msg.t === "error") {
          settle();
          socket.onclose = null;
          socket.close(1000);
          reject(new Error(String(msg.error ?? "error")));
        }
      };
      socket.onclose = (ev) => {
        if (!done) {
          settle();
          reject(new Error(`relay_closed_${ev.code}`));
          return;
        }
        this.dropped(socket, ev.code);
      };
    });
  }

  private adopt(socket: SocketLike) {
    if (this.finished) {
      socket.close(1000);
      return;
    }
    this.socket = socket;
    const waiting = this.queue;
    this.queue = [];
    for (const bytes of waiting) socket.send(bytes);
  }

  private message(socket: SocketLike, data: unknown) {
    if (socket !== this.socket || this.finished) return;
    if (data instanceof ArrayBuffer) {
      this.on.frame?.(new Uint8Array(data));
      return;
    }
    if (data instanceof Uint8Array) {
      this.on.frame?.(data);
      return;
    }
    if (typeof data !== "string") return;
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (msg.t === "peer") this.on.peer?.(msg.up === true);
    else if (msg.t === "ended") this.finish(typeof msg.reason === "string" ? msg.reason : "ended");
  }

  private dropped(socket: SocketLike, code: number) {
    if (socket !== this.socket || this.finished) return;
    this.socket = null;
    if (code !== 1006) {
      this.finish(`closed_${code}`);
      return;
    }
    void this.resume();
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.setTimeout(resolve, ms));
  }

  private async resume() {
    this.on.reconnecting?.(true);
    const until = this.timers.now() + (this.options.resumeWindowMs ?? 55000);
    let delay = FIRST_WAIT_MS;
    while (!this.finished && this.timers.now() + delay <= until) {
      await this.wait(delay);
      if (this.finished) return;
      delay = Math.min(delay * 2, LONGEST_WAIT_MS);
      try {
        const ticket = await this.options.getTicket(this.channel);
        await this.handshake(
          { t: "resume", role: "host", channel: this.channel, secret: this.secret, ticket },
          "resumed",
        );
        this.on.reconnecting?.(false);
        return;
      } catch (e) {
        if (stopsResuming(e instanceof Error ? e.message : String(e))) break;
      }
    }
    this.finish("lost");
  }
}
