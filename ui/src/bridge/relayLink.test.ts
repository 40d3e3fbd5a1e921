// The relay link on scripted sockets: join, frames queued until the socket is
// adopted, a close 1000 that ends the link, a drop (1006) that resumes with waits of
// 0.5 s doubling and a fresh ticket, and the replies that stop resuming.
import { describe, expect, it } from "vitest";
import { LinkTimers, RelayLink, SocketLike } from "./relayLink";

class FakeSocket implements SocketLike {
  binaryType = "";
  readyState = 0;
  sent: (string | Uint8Array)[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  send(d: string | Uint8Array) {
    this.sent.push(d);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  text(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  drop(code: number) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

function rig() {
  const sockets: FakeSocket[] = [];
  // The delays of the timers that ran; a cleared one never runs.
  const waits: number[] = [];
  let t = 0;
  let pending: { id: number; run: () => void }[] = [];
  let ids = 0;
  const timers: LinkTimers = {
    now: () => t,
    setTimeout: (fn, ms) => {
      const id = ++ids;
      pending.push({
        id,
        run: () => {
          waits.push(ms);
          t += ms;
          fn();
        },
      });
      return id;
    },
    clearTimeout: (id) => {
      pending = pending.filter((p) => p.id !== id);
    },
  };
  const tickets: string[] = [];
  const events: string[] = [];
  const frames: Uint8Array[] = [];
  let n = 0;
  const link = new RelayLink(
    {
      url: "ws://127.0.0.1:1/relay",
      getTicket: async () => {
        const ticket = `t${++n}`;
        tickets.push(ticket);
        return ticket;
      },
      openSocket: () => {
        const s = new FakeSocket();
        sockets.push(s);
        return s;
      },
      timers,
    },
    {
      frame: (b) => frames.push(b),
      ended: (r) => events.push(`ended ${r}`),
      reconnecting: (f) => events.push(`reconnecting ${f}`),
      peer: (up) => events.push(`peer ${up}`),
    },
  );
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const fire = async () => {
    const run = pending;
    pending = [];
    for (const p of run) p.run();
    await flush();
  };
  return { link, sockets, waits, tickets, events, frames, flush, fire };
}

async function joined() {
  const r = rig();
  const joining = r.link.join("chan");
  await r.flush();
  r.sockets[0].open();
  expect(JSON.parse(r.sockets[0].sent[0] as string)).toEqual({ t: "join", channel: "chan", ticket: "t1" });
  r.link.send(new Uint8Array([9]));
  r.sockets[0].text({ t: "joined", resume: "sec" });
  await joining;
  return r;
}

describe("relay link", () => {
  it("joins, flushes queued frames, passes frames and peer news on", async () => {
    const r = await joined();
    expect(r.sockets[0].sent[1]).toEqual(new Uint8Array([9]));
    r.sockets[0].onmessage?.({ data: new Uint8Array([16, 1]).buffer });
    r.sockets[0].text({ t: "peer", up: true });
    expect(r.frames).toEqual([new Uint8Array([16, 1])]);
    expect(r.events).toEqual(["peer true"]);
  });

  it("ends on a normal close without resuming", async () => {
    const r = await joined();
    r.sockets[0].drop(1000);
    expect(r.events).toEqual(["ended closed_1000"]);
    expect(r.waits).toEqual([]);
  });

  it("finishes at once on close, whatever the relay later does with the socket", async () => {
    const r = await joined();
    r.link.close();
    expect(r.sockets[0].readyState).toBe(3);
    r.sockets[0].drop(1006); // the relay cuts its end long after
    await r.fire();
    expect(r.events).toEqual([]);
    expect(r.sockets.length).toBe(1);
    r.link.send(new Uint8Array([1]));
    expect(r.sockets[0].sent.length).toBe(2);
  });

  it("resumes a dropped link on the same channel with a fresh ticket", async () => {
    const r = await joined();
    r.sockets[0].drop(1006);
    expect(r.events).toEqual(["reconnecting true"]);
    await r.fire();
    r.sockets[1].open();
    expect(JSON.parse(r.sockets[1].sent[0] as string)).toEqual({
      t: "resume", role: "host", channel: "chan", secret: "sec", ticket: "t2",
    });
    r.sockets[1].drop(1011); // refused before completion: try again, waiting longer
    await r.flush();
    await r.fire();
    r.sockets[2].open();
    r.sockets[2].text({ t: "resumed" });
    await r.flush();
    expect(r.waits).toEqual([500, 1000]);
    expect(r.events).toEqual(["reconnecting true", "reconnecting false"]);
    r.link.send(new Uint8Array([1]));
    expect(r.sockets[2].sent[1]).toEqual(new Uint8Array([1]));
  });

  it.each(["relay_closed_4401", "not_found"])("stops resuming on %s and ends as lost", async (reply) => {
    const r = await joined();
    r.sockets[0].drop(1006);
    await r.fire();
    r.sockets[1].open();
    if (reply.startsWith("relay_closed_")) r.sockets[1].drop(4401);
    else r.sockets[1].text({ t: "error", error: reply });
    await r.flush();
    expect(r.events).toEqual(["reconnecting true", "ended lost"]);
    expect(r.waits).toEqual([500]);
  });

  it("fails a join the relay leaves unanswered after 15 s and closes its socket", async () => {
    const r = rig();
    const joining = r.link.join("chan");
    const failed = joining.then(() => "joined", (e: Error) => e.message);
    await r.flush();
    r.sockets[0].open(); // the upgrade went through, the join reply never comes
    await r.fire();
    expect(await failed).toBe("lost");
    expect(r.waits).toEqual([15000]);
    expect(r.sockets[0].readyState).toBe(3);
    expect(r.events).toEqual([]);
  });

  it("counts a stalled resume as a failed attempt and tries again", async () => {
    const r = await joined();
    r.sockets[0].drop(1006);
    await r.fire(); // the first wait
    await r.fire(); // the resume handshake's limit
    await r.fire(); // the second wait
    r.sockets[2].open();
    r.sockets[2].text({ t: "resumed" });
    await r.flush();
    expect(r.waits).toEqual([500, 15000, 1000]);
    expect(r.sockets[1].readyState).toBe(3);
    expect(r.events).toEqual(["reconnecting true", "reconnecting false"]);
  });

  it("gives up when the resume window has passed", async () => {
    const r = await joined();
    r.sockets[0].drop(1006);
    for (let i = 1; i < 20 && !r.events.includes("ended lost"); i++) {
      await r.fire();
      r.sockets[i]?.open();
      r.sockets[i]?.drop(1011);
      await r.flush();
    }
    expect(r.events.at(-1)).toBe("ended lost");
    expect(r.waits).toEqual([500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, 8000]);
  });
});
