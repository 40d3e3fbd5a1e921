import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { deferred, rows, setNarrow } from "../testing/deferred";
import { useAccountStore } from "../stores/accounts";
import { resetLiveWatch, useLiveWatchStore } from "../stores/liveWatch";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useSearchTermsStore } from "../stores/searchTerms";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { useUnifiedStore } from "../stores/unified";
import { KEYS_REST_MS, selectRelative } from "./activeList";
import { decidePull, decideSwipe, pullDistance, pullMayStart, swipeFires, swipeOffset } from "./gestures";
import { FIRST_RESULTS } from "./ListView";
import { MessageList } from "./MessageList";
import { SideNav } from "./SideNav";
import { UnifiedList } from "./UnifiedList";
import { Header } from "./Header";

const INBOX = { name: "INBOX", displayName: "INBOX", role: "inbox", unread: 4 };
const ARCHIVE = { name: "Archive", displayName: "Archive", role: "archive", unread: 0 };
const FOLDERS = [
  INBOX,
  { name: "Sent", displayName: "Sent", role: "sent", unread: 0 },
  ARCHIVE,
  { name: "Projects", displayName: "Projects", role: "other", unread: 0 },
  { name: "Projects/2024", displayName: "Projects/2024", role: "other", unread: 2 },
];
const initialPrefs = usePrefsStore.getState();
let shell: FakeShell;

function showFolder(emails: unknown[], over: Record<string, unknown> = {}) {
  useMailStore.setState({
    folders: FOLDERS,
    foldersAccountId: "a",
    currentFolder: "INBOX",
    emails: emails as never,
    loadingEmails: false,
    refreshingEmails: false,
    hasMore: false,
    ...over,
  });
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  shell = installFakeShell().on("read_receipts", []).on("thread_heads", {}).on("live_watch_stop", null);
  usePrefsStore.setState(initialPrefs, true);
  useMailStore.getState().reset();
  useUnifiedStore.getState().reset();
  useUiStore.setState({ search: "", inboxCategory: null, unifiedMode: false, categoryUnread: null });
  useToastStore.setState({ toasts: [] });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@x.org" }], activeId: "a", loading: false });
});
afterEach(() => {
  resetLiveWatch();
  vi.useRealTimers();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
// The row's own button; the star is the other one, marked pressed or not.
// One animation frame, at 60 per second: the keys pressed before it are taken at it.
const FRAME_MS = 17;
const frame = () => act(() => vi.advanceTimersByTimeAsync(FRAME_MS));
// Until the keys have rested: the mail they reached is laid out, the marks held for it go out.
const rested = () => act(() => vi.advanceTimersByTimeAsync(KEYS_REST_MS + FRAME_MS));
const rowButtons = () => [...document.querySelectorAll<HTMLElement>("li[data-row-key] .mail-row > button:not([aria-pressed])")];

describe("folder list", () => {
  it("shows one row per conversation, newest first, with its size, people and accessible name", async () => {
    showFolder([
      { uid: 9, seen: false, flagged: false, threadId: "T", threadSize: 3, fromName: "Ann Lee", fromAddr: "ann@x", subject: "Re: Plans", snippet: "see you", receivedAt: 300 },
      { uid: 8, seen: true, flagged: false, fromName: "Bob", subject: "Hello", receivedAt: 200 },
      { uid: 7, seen: true, flagged: false, threadId: "T", fromAddr: "me@x.org", subject: "Plans", receivedAt: 100 },
    ]);
    render(<MessageList />);
    const names = rowButtons().map((b) => b.getAttribute("aria-label"));
    expect(names[0]).toMatch(/^Unread, Ann, me, reply : Plans, /);
    expect(names[1]).toMatch(/^Bob, Hello, /);
    expect(names).toHaveLength(2);
    expect(screen.getByTitle("3 messages in the conversation").textContent).toBe("3");
    expect(screen.getByRole("heading").textContent).toBe("Inbox");
    expect(screen.getByText("4 unread")).toBeTruthy();
  });

  it.each([
    ["en", "attachment"],
    ["fr", "pièce jointe"],
    ["de", "Anhang"],
  ] as const)("draws the paperclip of every mail whose summary has attachments, an S/MIME one too, named in %s", (lang, name) => {
    useLanguageStore.getState().setChoice(lang);
    showFolder([
      // A key no summary has (an older back end wrote it) changes nothing.
      { uid: 3, seen: true, flagged: false, fromName: "Ann", subject: "Sealed", receivedAt: 300, hasAttachments: true, encrypted: true },
      { uid: 2, seen: true, flagged: false, fromName: "Bob", subject: "Files", receivedAt: 200, hasAttachments: true },
      { uid: 1, seen: true, flagged: false, fromName: "Cy", subject: "Plain", receivedAt: 100 },
    ]);
    render(<MessageList />);
    const marks = rowButtons().map((b) => ({
      lock: Boolean(b.querySelector(".lucide-lock")),
      paperclip: Boolean(b.querySelector(".lucide-paperclip")),
      named: b.getAttribute("aria-label")!.split(", ").includes(name),
    }));
    expect(marks).toEqual([
      { lock: false, paperclip: true, named: true },
      { lock: false, paperclip: true, named: true },
      { lock: false, paperclip: false, named: false },
    ]);
  });

  it("names the sender on a Sent row, as on any other, whatever keys its summary carries", () => {
    showFolder([{ uid: 5, seen: true, flagged: false, fromName: "Robin", fromAddr: "robin@x", subject: "Plans", receivedAt: 500, to: [{ name: "Bea Roy", addr: "bea@z" }] }], { currentFolder: "Sent" });
    render(<MessageList />);
    const [b] = rowButtons();
    expect(b.getAttribute("aria-label")!.startsWith("Robin, Plans, ")).toBe(true);
    expect(b.textContent).not.toContain("Bea Roy");
  });

  it("draws the paperclip of an S/MIME mail in the unified list too", () => {
    usePrefsStore.setState({ conversations: false });
    useAccountStore.setState({ accounts: [{ id: "a", email: "a@x" }, { id: "b", email: "b@y" }] });
    const item = (acc: string, uid: number, over: Record<string, unknown>) => ({ uid, seen: true, flagged: false, receivedAt: uid, folder: "INBOX", accountId: acc, accountEmail: `${acc}@x`, accountColor: "#2563EB", key: `${acc}:INBOX:${uid}`, ...over });
    useUnifiedStore.setState({ items: [item("a", 4, { hasAttachments: true, encrypted: true }), item("b", 3, {})], loading: false, hasMore: false });
    render(<UnifiedList />);
    expect(rowButtons().map((b) => [Boolean(b.querySelector(".lucide-lock")), Boolean(b.querySelector(".lucide-paperclip"))])).toEqual([
      [false, true],
      [false, false],
    ]);
  });

  it("names the star and gives it a tooltip on its row's line, left of it", () => {
    showFolder(rows(2, 1).map((r) => (r.uid === 2 ? { ...r, flagged: true } : r)));
    render(<MessageList />);
    const stars = [...document.querySelectorAll("button[aria-pressed]")].filter((b) => b.querySelector(".lucide-star"));
    expect(stars.map((b) => [b.getAttribute("aria-label"), b.querySelector("[data-tooltip]")?.textContent])).toEqual([
      ["Remove star", "Remove star"],
      ["Add star", "Add star"],
    ]);
    // Not the window's tooltip, which opens under the pointer over the next row and the scrollbar.
    for (const star of stars) {
      expect(star.hasAttribute("title")).toBe(false);
      const tip = star.querySelector("[data-tooltip]")!.className;
      expect(tip).toMatch(/(^| )right-full( |$)/);
      expect(tip).toMatch(/(^| )top-1\/2( |$)/);
      expect(tip).toMatch(/(^| )-translate-y-1\/2( |$)/);
    }
  });

  it("stars a row after the server agreed", async () => {
    vi.useFakeTimers();
    const answer = deferred();
    shell.on("mark_flagged", () => answer.promise);
    showFolder(rows(2, 1));
    render(<MessageList />);
    fireEvent.click(screen.getAllByRole("button", { name: "Add star" })[0]);
    await flush();
    expect(useMailStore.getState().emails[0].flagged).toBe(false);
    answer.resolve(null);
    await flush();
    expect(shell.callsOf("mark_flagged")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 2, flagged: true });
    expect(screen.getAllByRole("button", { name: "Remove star" })).toHaveLength(1);
  });

  it("publishes category counts and keeps asking for pages while a category shows fewer than 15 conversations", async () => {
    vi.useFakeTimers();
    const promos = (from: number, to: number) => rows(from, to, { category: "promotions", seen: false });
    showFolder([...rows(60, 51), ...promos(50, 46)], { hasMore: true });
    let page = 0;
    shell.on("fetch_emails", () => (++page <= 2 ? promos(40 - page * 10, 36 - page * 10) : []));
    useUiStore.setState({ inboxCategory: "promotions" });
    render(<MessageList />);
    await flush();
    await flush();
    await flush();
    // Two more pages bring the category to 15 conversations: no third is asked for.
    expect(shell.callsOf("fetch_emails").map((c) => (c.args as { page: number }).page)).toEqual([1, 2]);
    expect(useUiStore.getState().categoryUnread).toMatchObject({ promotions: 15, primary: 0 });
    expect(screen.getByRole("heading").textContent).toBe("Promotions");
  });

  it("marks rows that arrived by a sync, for 1.5 seconds", async () => {
    vi.useFakeTimers();
    showFolder(rows(3, 1));
    const { container } = render(<MessageList />);
    await flush();
    expect(container.querySelectorAll(".mail-arrive")).toHaveLength(0);
    act(() => showFolder([...rows(5, 4), ...rows(3, 1)]));
    await flush();
    expect([...container.querySelectorAll(".mail-arrive")].map((li) => li.getAttribute("data-row-key"))).toEqual(["5", "4"]);
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(container.querySelectorAll(".mail-arrive")).toHaveLength(0);
  });

  it("draws only the rows in view once the list is long, and j/k still walk the whole list", async () => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: true })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    showFolder(rows(500, 1));
    const { container } = render(<MessageList />);
    expect(container.querySelectorAll("li[data-row-key]").length).toBeLessThan(60);
    act(() => selectRelative(1));
    await frame();
    expect(useMailStore.getState().selectedUid).toBe(500);
    const list = container.querySelector("[data-pull-scroll]") as HTMLElement;
    act(() => {
      list.scrollTop = 84 * 300;
      fireEvent.scroll(list);
    });
    expect(container.querySelector('li[data-row-key="200"]')).toBeTruthy();
    expect(container.querySelector('li[data-row-key="499"]')).toBeNull();
  });
});

const uids = (name: string) => shell.callsOf(name).map((c) => (c.args as { uid: number }).uid);

describe("keys faster than openings", () => {
  it.each([
    // The mails laid out: between a held key's repeats none but the last.
    ["a held key's pace", 30, [5]],
    ["keys apart past their rest", 80, [10, 9, 8, 7, 6, 5]],
    ["keys well apart", 120, [10, 9, 8, 7, 6, 5]],
  ])("opens and marks read every mail a key selects, at %s (%i ms)", async (_pace, ms, laidOut) => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: false, subject: `Mail ${a.uid}` })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    showFolder(rows(10, 1).map((r) => ({ ...r, seen: false })));
    render(<MessageList />);
    const shown: number[] = [];
    const stop = useMailStore.subscribe((m) => {
      if (m.currentEmail && shown[shown.length - 1] !== m.currentEmail.uid) shown.push(m.currentEmail.uid);
    });
    const selected: number[] = [];
    for (let i = 0; i < 6; i++) {
      act(() => selectRelative(1));
      await act(() => vi.advanceTimersByTimeAsync(ms));
      selected.push(useMailStore.getState().selectedUid!);
    }
    await rested();
    stop();
    expect(shown).toEqual(laidOut);
    expect(selected).toEqual([10, 9, 8, 7, 6, 5]);
    expect(uids("fetch_email")).toEqual([10, 9, 8, 7, 6, 5]);
    // Every mark, in the order the account's connections take them (the latest waiting first).
    expect(uids("mark_read").sort((a, b) => b - a)).toEqual([10, 9, 8, 7, 6, 5]);
    expect(useMailStore.getState().emails.filter((e) => e.seen).map((e) => e.uid)).toEqual([10, 9, 8, 7, 6, 5]);
    expect(useMailStore.getState().currentEmail?.uid).toBe(5);
  });

  it("takes every key pressed before a frame in that frame, each a full opening, and shows only the last mail", async () => {
    vi.useFakeTimers();
    const answers = new Map<number, ReturnType<typeof deferred>>();
    shell
      .on("fetch_email", (a: { uid: number }) => {
        answers.set(a.uid, deferred());
        return answers.get(a.uid)!.promise;
      })
      .on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    showFolder(rows(10, 1).map((r) => ({ ...r, seen: false })));
    const { container } = render(<MessageList />);
    const drawnSelections: string[] = [];
    const watch = new MutationObserver(() => {
      const row = container.querySelector('li[data-row-key] [aria-current="true"]');
      if (row) drawnSelections.push(row.closest("li")!.getAttribute("data-row-key")!);
    });
    watch.observe(container, { subtree: true, attributes: true, childList: true });
    for (let i = 0; i < 4; i++) act(() => selectRelative(1));
    // The first key is taken at once; the three after it, before the next frame, at that frame together.
    expect(useMailStore.getState().selectedUid).toBe(10);
    expect(uids("fetch_email")).toEqual([10]);
    await frame();
    expect(useMailStore.getState().selectedUid).toBe(7);
    expect(uids("fetch_email")).toEqual([10, 9, 8, 7]);
    // The answers come out of order: the reader shows the last selection's mail, never one the keys left.
    await act(async () => {
      answers.get(7)!.resolve({ uid: 7, seen: false, subject: "Mail 7" });
      answers.get(9)!.resolve({ uid: 9, seen: false, subject: "Mail 9" });
      answers.get(10)!.resolve({ uid: 10, seen: false, subject: "Mail 10" });
      answers.get(8)!.resolve({ uid: 8, seen: true, subject: "Mail 8" });
    });
    await flush();
    // The last mail is laid out once the keys have rested, its selection drawn.
    expect(useMailStore.getState().currentEmail).toBeNull();
    await frame();
    expect(useMailStore.getState().currentEmail).toBeNull();
    await rested();
    watch.disconnect();
    expect(useMailStore.getState().currentEmail?.uid).toBe(7);
    // Each mail opened unread is marked read, the ones left on the way too (8 came read).
    expect(uids("mark_read").sort()).toEqual([10, 9, 7].sort());
    expect(useMailStore.getState().emails.filter((e) => e.seen).map((e) => e.uid)).toEqual([10, 9, 8, 7]);
    expect(drawnSelections.filter((k) => k !== "10" && k !== "7")).toEqual([]);

    // A mail whose answer comes while the next key is on its way is never laid out.
    const shown: number[] = [];
    const stop = useMailStore.subscribe((m) => {
      if (m.currentEmail && shown[shown.length - 1] !== m.currentEmail.uid) shown.push(m.currentEmail.uid);
    });
    act(() => selectRelative(1));
    await frame();
    await frame();
    act(() => selectRelative(1));
    await act(async () => answers.get(6)!.resolve({ uid: 6, seen: true }));
    await frame();
    await act(async () => answers.get(5)!.resolve({ uid: 5, seen: true }));
    await rested();
    stop();
    expect(uids("fetch_email")).toEqual([10, 9, 8, 7, 6, 5]);
    expect(shown).toEqual([5]);
  });

  it("shows as read each mail the back end's opening marked read itself, the ones the keys left too, with no mark of its own", async () => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: true, subject: `Mail ${a.uid}` })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    showFolder(rows(6, 1).map((r) => ({ ...r, seen: false })));
    render(<MessageList />);
    for (let i = 0; i < 3; i++) act(() => selectRelative(1));
    await frame();
    await flush();
    expect(uids("fetch_email")).toEqual([6, 5, 4]);
    // Drawn once the keys rest, all at once.
    await rested();
    expect(uids("mark_read")).toEqual([]);
    expect(useMailStore.getState().emails.filter((e) => e.seen).map((e) => e.uid)).toEqual([6, 5, 4]);
  });

  it("in the unified list too: every item a key selects is opened and marked read", async () => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: false })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    useAccountStore.setState({ accounts: [{ id: "a", email: "a@x" }, { id: "b", email: "b@y" }] });
    const item = (acc: string, uid: number) => ({ uid, seen: false, flagged: false, receivedAt: uid, folder: "INBOX", accountId: acc, accountEmail: `${acc}@x`, accountColor: "#2563EB", key: `${acc}:INBOX:${uid}` });
    useUnifiedStore.setState({ items: [item("a", 4), item("b", 3), item("a", 2)], loading: false, hasMore: false });
    render(<UnifiedList />);
    for (let i = 0; i < 3; i++) act(() => selectRelative(1));
    await frame();
    await rested();
    expect(useUnifiedStore.getState().selectedKey).toBe("a:INBOX:2");
    expect(shell.callsOf("fetch_email").map((c) => c.args)).toEqual([
      { accountId: "a", folder: "INBOX", uid: 4 },
      { accountId: "b", folder: "INBOX", uid: 3 },
      { accountId: "a", folder: "INBOX", uid: 2 },
    ]);
    expect(shell.callsOf("mark_read").map((c) => (c.args as { accountId: string; uid: number })).map((a) => `${a.accountId}${a.uid}`).sort()).toEqual(["a2", "a4", "b3"]);
    expect(useUnifiedStore.getState().items.map((i) => i.seen)).toEqual([true, true, true]);
  });

  it("asks for the next page before a held key reaches the last row, and the keys waiting for it go on when it lands", async () => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: true })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    const next = deferred();
    shell.on("fetch_emails", () => next.promise);
    showFolder(rows(30, 1), { hasMore: true });
    render(<MessageList />);
    const pages = () => shell.callsOf("fetch_emails").length;
    const key = async () => {
      act(() => selectRelative(1));
      await frame();
    };
    for (let i = 0; i < 10; i++) await key();
    expect(pages()).toBe(0);
    await key();
    // Twenty rows before the last: the page is on its way before the keys get there.
    expect(pages()).toBe(1);
    // Five keys past the last row: none is lost while the page is on its way.
    for (let i = 0; i < 24; i++) await key();
    expect(useMailStore.getState().selectedUid).toBe(1);
    expect(uids("fetch_email")).toEqual(rows(30, 1).map((r) => r.uid));
    next.resolve(rows(100, 96));
    await flush();
    await frame();
    expect(useMailStore.getState().selectedUid).toBe(96);
    // Each opened once; past the openings on their way, the latest asked goes first.
    expect(uids("fetch_email").slice(30).sort((a, b) => b - a)).toEqual([100, 99, 98, 97, 96]);

    // A page with nothing more: the keys stay on the last row, opened once.
    const none = deferred();
    shell.on("fetch_emails", () => none.promise);
    useMailStore.setState({ hasMore: true });
    await key();
    await key();
    none.resolve([]);
    await flush();
    await frame();
    expect(useMailStore.getState().selectedUid).toBe(96);
    expect(uids("fetch_email")).toHaveLength(35);
  });
});

describe("keys and another folder", () => {
  it("a key waiting for the next page stays with its folder: the next folder's rows open nothing, and no reader waits", async () => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: false })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    const inboxPage = deferred();
    shell
      .on("cached_emails", [])
      .on("fetch_emails", (a: { folder: string }) => (a.folder === "INBOX" ? inboxPage.promise : rows(54, 50, { seen: false })));
    showFolder(rows(3, 1), { hasMore: true });
    const { container } = render(<MessageList />);
    for (let i = 0; i < 4; i++) act(() => selectRelative(1));
    await frame();
    // The last key waits past row 1 for the next page; the person goes to another folder meanwhile.
    expect(useMailStore.getState().selectedUid).toBe(1);
    await act(() => useMailStore.getState().selectFolder("a", "Archive"));
    await flush();
    await frame();
    expect(useMailStore.getState().emails.map((e) => e.uid)).toEqual([54, 53, 52, 51, 50]);
    expect(useMailStore.getState().selectedUid).toBeNull();
    expect(useMailStore.getState().loadingEmail).toBe(false);
    expect(uids("fetch_email")).toEqual([3, 2, 1]);
    expect(container.querySelector("[data-keyboard-row]")).toBeNull();
    inboxPage.resolve([]);
  });
});

describe("keyboard focus", () => {
  it("after the open message closes, its row holds the focus, so that Enter opens it again", async () => {
    vi.useFakeTimers();
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: true })).on("mark_read", null);
    usePrefsStore.setState({ conversations: false });
    showFolder(rows(3, 1));
    render(<MessageList />);
    const first = rowButtons()[0];
    first.focus();
    fireEvent.click(first);
    await flush();
    act(() => selectRelative(1));
    await frame();
    expect(useMailStore.getState().selectedUid).toBe(2);
    act(() => useMailStore.getState().closeEmail());
    await flush();
    expect(document.activeElement).toBe(rowButtons()[1]);
    // The closed row stays marked as the keys' place, and j goes on from it.
    const marked = () => [...document.querySelectorAll("li[data-row-key]")].filter((li) => li.querySelector("[data-keyboard-row]")).map((li) => li.getAttribute("data-row-key"));
    expect(marked()).toEqual(["2"]);
    act(() => selectRelative(1));
    await frame();
    expect(useMailStore.getState().selectedUid).toBe(1);
    expect(marked()).toEqual([]);
    act(() => useMailStore.getState().closeEmail());
    await flush();

    // A field the person went to keeps the focus.
    const field = document.body.appendChild(document.createElement("input"));
    fireEvent.click(rowButtons()[2]);
    await flush();
    field.focus();
    act(() => useMailStore.getState().closeEmail());
    await flush();
    expect(document.activeElement).toBe(field);
    field.remove();
  });
});

describe("search", () => {
  it("filters the loaded list by one character, and searches the server from two after 180 ms", async () => {
    vi.useFakeTimers();
    showFolder([
      { uid: 2, seen: true, flagged: false, subject: "Quarterly zebra report", receivedAt: 2 },
      { uid: 1, seen: true, flagged: false, subject: "Lunch", receivedAt: 1 },
    ]);
    const answers: ReturnType<typeof deferred>[] = [];
    shell.on("search_emails", () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    });
    render(<MessageList />);
    act(() => useUiStore.getState().setSearch("z"));
    expect(rowButtons()).toHaveLength(1);
    act(() => useUiStore.getState().setSearch("ze"));
    await act(() => vi.advanceTimersByTimeAsync(179));
    expect(answers).toHaveLength(0);
    act(() => useUiStore.getState().setSearch("zebra rep"));
    await act(() => vi.advanceTimersByTimeAsync(180));
    expect(shell.callsOf("search_emails")[0].args).toEqual({ req: { query: "zebra rep", accountId: "a", limit: 80 } });
    expect(screen.getByRole("status", { name: "Searching…" })).toBeTruthy();
    act(() => useUiStore.getState().setSearch("zebra report"));
    await act(() => vi.advanceTimersByTimeAsync(180));
    const hit = { accountId: "a", folder: "Projects/2024", subject: "Zebra report", snippet: "the zebra ran", matchedBy: "both" };
    answers[1].resolve([{ ...hit, uid: 5, threadId: "T", messageId: "<1@x>" }, { ...hit, uid: 6, threadId: "T", messageId: "<2@x>" }]);
    await flush();
    answers[0].resolve([{ ...hit, uid: 99, subject: "stale" }]);
    await flush();
    expect(screen.queryByText("stale")).toBeNull();
    expect(screen.getByText("2 messages found")).toBeTruthy();
    expect(screen.getByText("2024")).toBeTruthy();
    expect(screen.getByTitle("Keyword + approximate match").textContent).toBe("Relevant");
    expect([...document.querySelectorAll("mark")].map((m) => m.textContent)).toContain("Zebra");
    // The reader marks the words once the rows are drawn, not in their frame.
    expect(useSearchTermsStore.getState().terms).toEqual([]);
    await frame();
    await flush();
    expect(useSearchTermsStore.getState().terms).toEqual(["zebra", "report"]);
    expect(screen.getByRole("heading").textContent).toBe('Search: "zebra report"');
  });

  it("draws the first results of a long answer in the frame after it, the rest in the next", async () => {
    vi.useFakeTimers();
    showFolder([{ uid: 1, seen: true, flagged: false, subject: "Lunch", receivedAt: 1 }]);
    const hits = Array.from({ length: 80 }, (_, i) => ({ accountId: "a", folder: "INBOX", uid: 100 + i, subject: `Zebra ${i}`, receivedAt: i }));
    shell.on("search_emails", hits);
    render(<MessageList />);
    act(() => useUiStore.getState().setSearch("zebra"));
    await act(() => vi.advanceTimersByTimeAsync(180));
    await flush();
    const drawn = () => document.querySelectorAll("[data-search-results] > li").length;
    expect(drawn()).toBe(FIRST_RESULTS);
    await frame();
    await frame();
    expect(drawn()).toBe(80);
  });

  it.each([
    { answer: () => Promise.reject("index is being rebuilt"), text: "Failed: index is being rebuilt" },
    { answer: () => [], text: "No results" },
  ])("says $text", async ({ answer, text }) => {
    vi.useFakeTimers();
    shell.on("search_emails", answer);
    showFolder(rows(2, 1));
    render(<MessageList />);
    act(() => useUiStore.getState().setSearch("invoice"));
    await act(() => vi.advanceTimersByTimeAsync(180));
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
    await frame();
    await flush();
    expect(useSearchTermsStore.getState().terms).toEqual(text === "No results" ? ["invoice"] : []);
  });
});

describe("moves with undo", () => {
  function swipe(el: HTMLElement, path: [number, number][]) {
    fireEvent.touchStart(el, { touches: [{ clientX: 200, clientY: 100 }] });
    for (const [x, y] of path) fireEvent.touchMove(el, { touches: [{ clientX: 200 + x, clientY: 100 + y }] });
    fireEvent.touchEnd(el, { touches: [] });
  }
  const rowOf = (uid: number) => document.querySelector(`li[data-row-key="${uid}"] .mail-row`) as HTMLElement;

  it("archives by a left swipe and puts the message back through its Message-ID", async () => {
    vi.useFakeTimers();
    shell.on("move_email", null).on("restore_email", true).on("fetch_emails", rows(2, 1));
    showFolder([{ ...rows(2, 2)[0], messageId: "<m2@x>" }, ...rows(1, 1)]);
    render(<MessageList />);
    swipe(rowOf(2), [[-5, 1], [-60, 2], [-150, 3]]);
    await flush();
    expect(shell.callsOf("move_email")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 2, target: "Archive" });
    const notice = useToastStore.getState().toasts.at(-1)!;
    expect(notice.text).toBe("Message archived.");
    expect(notice.durationMs).toBe(10000);
    act(() => notice.action!.run());
    await flush();
    expect(shell.callsOf("restore_email")[0].args).toEqual({ accountId: "a", from: "Archive", messageId: "<m2@x>", to: "INBOX" });
    expect(useToastStore.getState().toasts.at(-1)?.text).toBe("Message put back.");
    expect(shell.callsOf("fetch_emails")).toHaveLength(1);
  });

  it("offers no undo without a Message-ID, and a mostly vertical swipe does nothing", async () => {
    vi.useFakeTimers();
    shell.on("move_email", null);
    showFolder(rows(2, 1));
    render(<MessageList />);
    swipe(rowOf(2), [[3, 12], [-150, 14]]);
    await flush();
    expect(shell.callsOf("move_email")).toHaveLength(0);
    swipe(rowOf(2), [[-150, 0]]);
    await flush();
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ text: "Message archived.", action: undefined });
  });

  it("puts each account's expired offers into that account's archive in the unified list", async () => {
    vi.useFakeTimers();
    shell.on("move_email", null);
    useAccountStore.setState({ accounts: [{ id: "a", email: "a@x" }, { id: "b", email: "b@y" }] });
    const item = (acc: string, uid: number) => ({ uid, seen: true, flagged: false, expires: 5, receivedAt: uid, folder: "INBOX", accountId: acc, accountEmail: `${acc}@x`, accountColor: "#2563EB", key: `${acc}:INBOX:${uid}` });
    useUnifiedStore.setState({
      items: [item("a", 3), item("b", 2)],
      foldersByAccount: { a: FOLDERS, b: [INBOX, { name: "Bin", displayName: "Bin", role: "trash", unread: 0 }] },
    });
    render(<UnifiedList />);
    fireEvent.click(screen.getByRole("button", { name: "Expired (2)" }));
    fireEvent.click(screen.getByRole("button", { name: "Move all to trash" }));
    await flush();
    expect(shell.callsOf("move_email").map((c) => c.args)).toEqual([
      { accountId: "a", folder: "INBOX", uid: 3, target: "Archive" },
      { accountId: "b", folder: "INBOX", uid: 2, target: "Bin" },
    ]);
    expect(useToastStore.getState().toasts.at(-1)?.text).toBe("2 expired offers put away");
  });
});

describe("refresh control", () => {
  it("refreshes on a click, turns live on a long press without also refreshing, and ignores clicks just after", async () => {
    vi.useFakeTimers();
    shell.on("fetch_emails", rows(1, 1)).on("live_watch_start", "idle");
    showFolder(rows(1, 1));
    render(<MessageList />);
    const button = () => screen.getByRole("button", { name: /Check for new mail|Stop following live/ });
    // Its tooltip says what live is, not only how to turn it on.
    expect(button().title).toBe("Check for new mail — long press or right-click: live\nLive: the folder updates by itself");
    fireEvent.click(button());
    await flush();
    expect(shell.callsOf("fetch_emails")).toHaveLength(1);
    fireEvent.pointerDown(button(), { button: 0 });
    await act(() => vi.advanceTimersByTimeAsync(550));
    fireEvent.pointerUp(button());
    fireEvent.click(button());
    await flush();
    expect(useLiveWatchStore.getState().target).toEqual({ kind: "folder", accountId: "a", folder: "INBOX" });
    expect(useToastStore.getState().toasts.map((t) => t.text)).toContain("Live: the folder updates by itself");
    const fetches = shell.callsOf("fetch_emails").length;
    fireEvent.click(button());
    await flush();
    expect(useLiveWatchStore.getState().target).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(button());
    expect(useLiveWatchStore.getState().target).toBeNull();
    expect(shell.callsOf("fetch_emails").length).toBe(fetches);
    fireEvent.contextMenu(button());
    expect(useLiveWatchStore.getState().target).not.toBeNull();
  });
});

describe("gesture thresholds", () => {
  it.each([
    [8, 2, "undecided"],
    [11, 7, "horizontal"],
    [11, 8, "scroll"],
    [2, 11, "scroll"],
  ])("a swipe of (%d, %d) is %s", (dx, dy, d) => {
    expect(decideSwipe(dx, dy)).toBe(d);
  });

  it("clamps the row, blocks sides without action and fires from 96 px", () => {
    expect(swipeOffset(-300, true, true)).toBe(-160);
    expect(swipeOffset(50, true, false)).toBe(0);
    expect([swipeFires(-95), swipeFires(-96), swipeFires(96)]).toEqual([null, "left", "right"]);
  });

  it.each([
    [0, 0],
    [100, 50],
    [144, 72],
    [10_000, 112],
  ])("a pull of %d px shows %d px", (finger, shown) => {
    expect(pullDistance(finger)).toBeCloseTo(shown, 0);
  });

  it("starts a pull only at the top, away from the left edge, and mostly downwards", () => {
    expect([pullMayStart(0, 40), pullMayStart(1, 40), pullMayStart(0, 31)]).toEqual([true, false, false]);
    expect([decidePull(1, 5), decidePull(2, 9), decidePull(6, 8), decidePull(0, -9)]).toEqual(["undecided", "pull", "ignore", "ignore"]);
  });
});

describe("side navigation", () => {
  it("lists folders with role names, nesting and unread counts, and opens the chosen one", async () => {
    vi.useFakeTimers();
    shell.on("cached_emails", []).on("fetch_emails", []).on("unread_thread_extras", { INBOX: 1 });
    usePrefsStore.setState({ inboxCategories: false });
    showFolder([]);
    render(<SideNav />);
    await flush();
    const nav = screen.getByRole("navigation", { name: "Folders" });
    const labels = within(nav).getAllByRole("button").map((b) => b.textContent);
    expect(labels).toEqual(["Inbox3, 3 unread", "Sent", "Archive", "Projects", "20242, 2 unread"]);
    expect(within(nav).getByTitle("Projects/2024").style.paddingLeft).toBe("28px");
    expect(within(nav).getByTitle("Inbox").getAttribute("aria-current")).toBe("page");
    expect(screen.queryByRole("button", { name: "All accounts" })).toBeNull();
    fireEvent.click(within(nav).getByTitle("Projects/2024"));
    expect(useMailStore.getState().currentFolder).toBe("Projects/2024");
  });

  it("nests folders by their server path when the display name is only the last part", async () => {
    vi.useFakeTimers();
    shell.on("unread_thread_extras", {});
    usePrefsStore.setState({ inboxCategories: false });
    // As the back end sorts them: the child after an unrelated folder.
    const leafNamed = [
      INBOX,
      { name: "Projects", displayName: "Projects", role: "other", unread: 0 },
      { name: "Receipts", displayName: "Receipts", role: "other", unread: 0 },
      { name: "Projects/2026", displayName: "2026", role: "other", unread: 1 },
    ];
    showFolder([], { folders: leafNamed });
    render(<SideNav />);
    await flush();
    const nav = screen.getByRole("navigation", { name: "Folders" });
    const buttons = within(nav).getAllByRole("button");
    expect(buttons.map((b) => b.title)).toEqual(["Inbox", "Projects", "Projects/2026", "Receipts"]);
    expect(buttons.map((b) => b.style.paddingLeft)).toEqual(["10px", "10px", "28px", "10px"]);
    expect(buttons[2].textContent).toBe("20261, 1 unread");
  });

  it("shows the category rows with their counts, and the unified rows with two accounts", async () => {
    vi.useFakeTimers();
    shell.on("unread_thread_extras", {});
    useAccountStore.setState({ accounts: [{ id: "a", email: "a@x" }, { id: "b", email: "b@y", displayName: "Bea" }] });
    useUiStore.setState({ categoryUnread: { primary: 2, newsletters: 0, promotions: 5, notifications: 0 } });
    showFolder([]);
    const { rerender } = render(<SideNav />);
    await flush();
    expect(screen.getByTitle("Promotions").textContent).toBe("Promotions5, 5 unread");
    const item = (acc: string, uid: number, seen: boolean) => ({ uid, seen, flagged: false, folder: "INBOX", accountId: acc, accountEmail: "", accountColor: "", key: `${acc}:INBOX:${uid}` });
    useUnifiedStore.setState({ items: [item("a", 1, false), item("a", 2, false), item("b", 3, true)] });
    fireEvent.click(screen.getByRole("button", { name: "All accounts" }));
    rerender(<SideNav />);
    expect(useUiStore.getState().unifiedMode).toBe(true);
    const nav = screen.getByRole("navigation", { name: "Folders" });
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)[0]).toBe("Inbox2, 2 unread");
    expect(screen.getByText("2 accounts")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Bea, b@y" }));
    expect(useUiStore.getState().unifiedMode).toBe(false);
    expect(useAccountStore.getState().activeId).toBe("b");
  });
});

describe("pull to refresh", () => {
  function pull(el: HTMLElement, dy: number) {
    fireEvent.touchStart(el, { touches: [{ clientX: 100, clientY: 10 }] });
    fireEvent.touchMove(el, { touches: [{ clientX: 100, clientY: 20 }] });
    fireEvent.touchMove(el, { touches: [{ clientX: 100, clientY: 10 + dy }] });
  }

  it("refreshes when released armed, and follows live when held armed for 800 ms", async () => {
    vi.useFakeTimers();
    setNarrow(true);
    shell.on("fetch_emails", rows(1, 1)).on("live_watch_start", "idle");
    showFolder(rows(1, 1));
    render(<MessageList />);
    const area = document.querySelector("[data-pull-scroll]")!.parentElement as HTMLElement;
    pull(area, 100);
    fireEvent.touchEnd(area, { touches: [] });
    await flush();
    expect(shell.callsOf("fetch_emails")).toHaveLength(0);
    pull(area, 160);
    fireEvent.touchEnd(area, { touches: [] });
    await flush();
    expect(shell.callsOf("fetch_emails")).toHaveLength(1);
    pull(area, 200);
    await act(() => vi.advanceTimersByTimeAsync(800));
    fireEvent.touchEnd(area, { touches: [] });
    await flush();
    expect(useLiveWatchStore.getState().target).toEqual({ kind: "folder", accountId: "a", folder: "INBOX" });
    expect(shell.callsOf("fetch_emails").length).toBeLessThanOrEqual(2);
    const before = shell.callsOf("fetch_emails").length;
    fireEvent.touchStart(area, { touches: [{ clientX: 10, clientY: 10 }] });
    fireEvent.touchMove(area, { touches: [{ clientX: 10, clientY: 300 }] });
    fireEvent.touchEnd(area, { touches: [] });
    await flush();
    expect(shell.callsOf("fetch_emails")).toHaveLength(before);
  });
});

describe("narrow header", () => {
  it("keeps a running live watch on the place shown and stops it from the pill", async () => {
    vi.useFakeTimers();
    shell.on("live_watch_start", "idle").on("fetch_emails", []).on("cached_folders", []).on("fetch_folders", []);
    showFolder([]);
    render(<Header />);
    expect(screen.getByRole("heading").textContent).toBe("Inbox");
    expect(screen.queryByRole("button", { name: "Live — Stop following live" })).toBeNull();
    act(() => void useLiveWatchStore.getState().start({ kind: "folder", accountId: "a", folder: "INBOX" }));
    await flush();
    act(() => useMailStore.setState({ currentFolder: "Sent" }));
    await flush();
    expect(useLiveWatchStore.getState().target).toEqual({ kind: "folder", accountId: "a", folder: "Sent" });
    act(() => useUiStore.setState({ unifiedMode: true }));
    await flush();
    expect(useLiveWatchStore.getState().target).toEqual({ kind: "unified" });
    expect(screen.getByRole("heading").textContent).toBe("All accounts");
    fireEvent.click(screen.getByRole("button", { name: "Live — Stop following live" }));
    expect(useLiveWatchStore.getState().target).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "tax" } });
    expect(useUiStore.getState().search).toBe("tax");
    fireEvent.click(screen.getByRole("button", { name: "Close search" }));
    expect(useUiStore.getState().search).toBe("");
  });
});
