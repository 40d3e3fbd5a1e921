import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { deferred, rows, setVisibility } from "../testing/deferred";
import { useAccountStore } from "./accounts";
import { useLiveWatchStore, resetLiveWatch, pauseReason, INACTIVE_MS } from "./liveWatch";
import { useMailStore } from "./mail";
import { useToastStore } from "./toasts";

const FOLDER = { kind: "folder" as const, accountId: "a", folder: "INBOX" };
const live = () => useLiveWatchStore.getState();
const notices = () => useToastStore.getState().toasts.map((t) => t.text);
const nav = navigator as unknown as Record<string, unknown>;
let shell: FakeShell;

function backEnd(start: unknown = "idle") {
  shell = installFakeShell()
    .on("live_watch_start", () => {
      if (start instanceof Error) throw start.message;
      return start;
    })
    .on("live_watch_stop", null)
    .on("fetch_emails", rows(2, 1));
}

beforeEach(async () => {
  vi.useFakeTimers();
  useLanguageStore.getState().setChoice("en");
  setVisibility("visible");
  useToastStore.setState({ toasts: [] });
  useAccountStore.setState({ accounts: [{ id: "a", email: "a@x.org" }], activeId: "a", needsReauth: [] });
  useMailStore.setState({ foldersAccountId: "a", currentFolder: "INBOX", loadingEmails: false, emails: [] });
});
afterEach(() => {
  resetLiveWatch();
  delete nav.getBattery;
  delete nav.connection;
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("pause policy", () => {
  const base = { hidden: false, battery: null, connection: null, lastInteraction: 0, now: 1000 };
  it.each([
    [{}, null],
    [{ hidden: true, battery: { level: 0.1, charging: false } }, "hidden"],
    [{ battery: { level: 0.15, charging: false } }, "battery"],
    [{ battery: { level: 0.1, charging: true } }, null],
    [{ connection: { saveData: true } }, "metered"],
    [{ connection: { type: "cellular" } }, "metered"],
    [{ connection: { type: "wifi" }, now: INACTIVE_MS }, "inactive"],
    [{ now: INACTIVE_MS - 1 }, null],
  ])("%o gives %s", (over, reason) => {
    expect(pauseReason({ ...base, ...over })).toBe(reason);
  });
});

describe("live watch", () => {
  it.each([
    {
      reason: "hidden",
      notice: null,
      cause: () => setVisibility("hidden"),
    },
    {
      reason: "battery",
      notice: "Live updates stopped: low battery",
      setup: () => {
        const b = Object.assign(new EventTarget(), { level: 0.5, charging: false });
        nav.getBattery = () => Promise.resolve(b);
        return b;
      },
      cause: (b: { level: number; dispatchEvent: (e: Event) => void }) => {
        b.level = 0.1;
        b.dispatchEvent(new Event("levelchange"));
      },
    },
    {
      reason: "metered",
      notice: "Live updates stopped: mobile network",
      cause: async () => {
        Object.defineProperty(navigator, "connection", { value: { type: "cellular" }, configurable: true });
        await vi.advanceTimersByTimeAsync(5000);
      },
    },
    {
      reason: "inactive",
      notice: "Live updates stopped after 30 min of inactivity",
      cause: () => vi.advanceTimersByTimeAsync(INACTIVE_MS),
    },
  ])("stops for $reason with its notice", async ({ notice, setup, cause }) => {
    backEnd();
    const env = setup?.();
    void live().start(FOLDER);
    await settle();
    expect(live()).toMatchObject({ target: FOLDER, mode: "idle" });
    await cause(env as never);
    await settle();
    expect(live().target).toBeNull();
    expect(notices()).toEqual(notice ? [notice] : []);
    expect(shell.callsOf("live_watch_stop")).toHaveLength(1);
  });

  it("stays alive while the user acts, and a stop by the user says nothing", async () => {
    backEnd();
    void live().start(FOLDER);
    await settle();
    await vi.advanceTimersByTimeAsync(INACTIVE_MS - 60_000);
    window.dispatchEvent(new Event("keydown"));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(live().target).toEqual(FOLDER);
    live().stop();
    expect(notices()).toEqual([]);
  });

  it("polls every 10 seconds when the server cannot push, and only while visible", async () => {
    backEnd(new Error("IDLE not supported"));
    void live().start(FOLDER);
    await settle();
    expect(live().mode).toBe("poll");
    const before = shell.callsOf("fetch_emails").length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.callsOf("fetch_emails").length).toBe(before + 2);
  });

  it("coalesces refresh requests: one runs, the rest become one more", async () => {
    backEnd();
    const answers: ReturnType<typeof deferred>[] = [];
    shell.on("fetch_emails", () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    });
    void live().start(FOLDER);
    await settle();
    expect(answers).toHaveLength(1);
    for (let i = 0; i < 4; i++) shell.emit("mail:folder_changed", { accountId: "a", folder: "INBOX" });
    shell.emit("mail:folder_changed", { accountId: "a", folder: "Other" });
    await settle();
    expect(answers).toHaveLength(1);
    answers[0].resolve(rows(1, 1));
    await settle();
    expect(answers).toHaveLength(2);
    answers[1].resolve(rows(1, 1));
    await settle();
    expect(answers).toHaveLength(2);
  });

  it("restarts at once when the server ends the watch for its maximum, keeping the inactivity clock", async () => {
    backEnd();
    void live().start(FOLDER);
    await settle();
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    shell.emit("mail:live_ended", { accountId: "a", folder: "INBOX" });
    await settle();
    expect(shell.callsOf("live_watch_start")).toHaveLength(2);
    expect(live().target).toEqual(FOLDER);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(live().target).toBeNull();
    expect(notices()).toEqual(["Live updates stopped after 30 min of inactivity"]);
  });

  it.each([
    { how: "the start's sign-in is refused", start: "refused", event: false },
    { how: "the server ends the watch", start: "idle", event: true },
  ])("stops with the credentials notice when $how", async ({ start, event }) => {
    backEnd(start);
    if (start === "refused")
      // The back end tells the refusal by its events; the rejection's words are the server's.
      shell.on("live_watch_start", () => {
        shell.emit("mail:live_ended", { accountId: "a", folder: "INBOX", reason: "auth" });
        throw "IMAP: no response: Anmeldung fehlgeschlagen";
      });
    void live().start(FOLDER);
    await settle();
    if (event) shell.emit("mail:live_ended", { accountId: "a", folder: "INBOX", reason: "auth" });
    await settle();
    expect(live().target).toBeNull();
    expect(notices()).toEqual(["Live updates stopped: credentials refused by the server"]);
  });

  it("a start refused in the words of refused credentials, without the back end's event, stops and marks the account", async () => {
    backEnd(new Error("IMAP: no response: [AUTHENTICATIONFAILED] Invalid credentials"));
    void live().start(FOLDER);
    await settle();
    expect(live().target).toBeNull();
    expect(notices()).toEqual(["Live updates stopped: credentials refused by the server"]);
    expect(useAccountStore.getState().needsReauth).toEqual(["a"]);
  });

  it("watches every inbox for the unified target and ignores folder events there", async () => {
    backEnd();
    useAccountStore.setState({ accounts: [{ id: "a", email: "a@x.org" }, { id: "b", email: "b@x.org" }] });
    shell.on("live_watch_start", (x: { accountId: string }) => (x.accountId === "b" ? Promise.reject("down") : "idle"));
    shell.on("cached_folders", []).on("fetch_folders", []);
    void live().start({ kind: "unified" });
    await settle();
    expect(shell.callsOf("live_watch_start").map((c) => c.args)).toEqual([
      { accountId: "a", folder: "INBOX" },
      { accountId: "b", folder: "INBOX" },
    ]);
    // The failing account gives no result: the one that answered decides.
    expect(live().mode).toBe("idle");
    shell.emit("mail:folder_changed", { accountId: "a", folder: "INBOX" });
    shell.emit("mail:live_ended", { accountId: "a", folder: "INBOX", reason: "auth" });
    await settle();
    expect(live().target).toEqual({ kind: "unified" });
  });

  it("follows the place shown only while it runs", async () => {
    backEnd();
    live().retarget(FOLDER);
    expect(live().target).toBeNull();
    void live().start(FOLDER);
    await settle();
    live().retarget({ kind: "folder", accountId: "a", folder: "Work" });
    await settle();
    expect(shell.callsOf("live_watch_start").at(-1)?.args).toEqual({ accountId: "a", folder: "Work" });
    live().retarget(null);
    expect(live().target).toBeNull();
    expect(notices()).toEqual([]);
  });
});
