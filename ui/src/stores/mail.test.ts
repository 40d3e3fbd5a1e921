import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { deferred, rows, setNarrow, setVisibility } from "../testing/deferred";
import { useAccountStore } from "./accounts";
import { folderUnread, useMailStore } from "./mail";
import { useUiStore } from "./ui";
import { useUnifiedStore } from "./unified";

const INBOX = { name: "INBOX", displayName: "INBOX", role: "inbox", unread: 3 };
const ARCHIVE = { name: "Archive", displayName: "Archive", role: "archive", unread: 0 };
const WORK = { name: "Work", displayName: "Work", role: "other", unread: 0 };

const mail = () => useMailStore.getState();
const uids = () => mail().emails.map((e) => e.uid);
const flush = () => new Promise((r) => setTimeout(r, 0));

let shell: FakeShell;
beforeEach(() => {
  mail().reset();
  useUnifiedStore.getState().reset();
  useAccountStore.setState({ needsReauth: [] });
  useUiStore.setState({ unifiedMode: false });
  shell = installFakeShell();
  setNarrow(false);
  setVisibility("visible");
});
afterEach(() => {
  mail().stopAutoSync();
  vi.useRealTimers();
});

describe("opening a folder", () => {
  it.each([
    // cache, server page, state while the server is awaited, final hasMore
    { name: "empty cache, empty server", cache: [], server: [], waiting: { loadingEmails: true, refreshingEmails: false }, hasMore: false },
    { name: "short cache, full server", cache: rows(3, 1), server: rows(50, 1), waiting: { loadingEmails: false, refreshingEmails: true, hasMore: false }, hasMore: true },
    { name: "failed cache, server page", cache: "boom", server: rows(2, 1), waiting: { loadingEmails: true }, hasMore: true },
  ])("$name", async ({ cache, server, waiting, hasMore }) => {
    const answer = deferred();
    shell
      .on("cached_emails", () => {
        if (cache === "boom") throw "cache unreadable";
        return cache;
      })
      .on("fetch_emails", () => answer.promise);
    const done = mail().selectFolder("a", "INBOX");
    await flush();
    expect(mail()).toMatchObject(waiting);
    expect(uids()).toEqual(Array.isArray(cache) ? cache.map((r) => r.uid) : []);
    answer.resolve(server);
    await done;
    expect(mail()).toMatchObject({ loadingEmails: false, refreshingEmails: false, hasMore, error: null, page: 0 });
    expect(uids()).toEqual(server.map((r) => r.uid));
    expect(mail().lastSyncedAt).not.toBeNull();
  });

  it("keeps a cached list silently when the server fails, and shows the text when nothing was cached", async () => {
    shell.on("cached_emails", rows(2, 1)).on("fetch_emails", () => {
      throw "connection reset";
    });
    await mail().selectFolder("a", "INBOX");
    expect(mail()).toMatchObject({ error: null, refreshingEmails: false });
    expect(uids()).toEqual([2, 1]);
    shell.on("cached_emails", []);
    await mail().selectFolder("a", "INBOX");
    expect(mail()).toMatchObject({ error: "connection reset", loadingEmails: false });
  });

  // The failure's words mark the account; the back end's record of refused sign-ins adds
  // the servers that word a refusal otherwise.
  it.each([
    { words: "NO [AUTHENTICATIONFAILED] Invalid credentials", listed: [], marked: ["a"] },
    { words: "IMAP: no response: [AUTH] Login failed.", listed: ["b"], marked: ["a"] },
    { words: "IMAP: no response: Anmeldung fehlgeschlagen", listed: ["a"], marked: ["a"] },
    { words: "IMAP: no response: Anmeldung fehlgeschlagen", listed: ["b"], marked: [] },
  ])("a failed fetch saying $words, with $listed listed, marks $marked", async ({ words, listed, marked }) => {
    shell
      .on("accounts_needing_reauth", listed)
      .on("cached_emails", [])
      .on("fetch_emails", () => {
        throw words;
      });
    await mail().selectFolder("a", "INBOX");
    await new Promise((r) => setTimeout(r, 0));
    expect(useAccountStore.getState().needsReauth).toEqual(marked);
  });

  it.each([
    { name: "kept when the server's page holds it", server: rows(3, 1), open: true },
    { name: "closed when it does not", server: rows(9, 7), open: false },
  ])("a message selected during the refresh is $name", async ({ server, open }) => {
    const answer = deferred();
    shell.on("cached_emails", rows(3, 1)).on("fetch_emails", () => answer.promise).on("fetch_email", { uid: 2, seen: true });
    const done = mail().selectFolder("a", "INBOX");
    await flush();
    await mail().selectEmail("a", 2);
    expect(mail().currentEmail?.uid).toBe(2);
    answer.resolve(server);
    await done;
    expect(mail().selectedUid).toBe(open ? 2 : null);
    expect(mail().currentEmail?.uid ?? null).toBe(open ? 2 : null);
  });
});

describe("the folder list", () => {
  it("shows the cache, then opens the inbox when the open folder is gone from the server's list", async () => {
    const server = deferred();
    shell
      .on("cached_folders", [INBOX, WORK])
      .on("fetch_folders", () => server.promise)
      .on("cached_emails", [])
      .on("fetch_emails", (a: { folder: string }) => (a.folder === "INBOX" ? rows(2, 1) : rows(5, 5)));
    const done = mail().loadFolders("a");
    await flush();
    expect(mail().currentFolder).toBe("INBOX");
    await mail().selectFolder("a", "Work");
    server.resolve([INBOX, ARCHIVE]);
    await done;
    await flush();
    expect(mail().folders.map((f) => f.name)).toEqual(["INBOX", "Archive"]);
    expect(mail().currentFolder).toBe("INBOX");
    expect(uids()).toEqual([2, 1]);
  });

  it.each([
    { name: "with a cache: its folders and rows, no error", folders: [INBOX, WORK], cached: rows(3, 1), error: null, shown: [3, 2, 1] },
    { name: "with nothing cached: the failure", folders: [], cached: [], error: "IMAP: connect localhost:1 — Connection refused", shown: [] },
  ])("a start with the server out of reach, $name", async ({ folders, cached, error, shown }) => {
    const refused = () => {
      throw "IMAP: connect localhost:1 — Connection refused";
    };
    shell.on("cached_folders", folders).on("cached_emails", cached).on("fetch_folders", refused).on("fetch_emails", refused);
    await mail().loadFolders("a");
    await flush();
    expect(mail().folders).toEqual(folders);
    expect(uids()).toEqual(shown);
    expect(mail()).toMatchObject({ error, loadingFolders: false, loadingEmails: false, refreshingEmails: false });
  });

  it("drops the answer for an account that is no longer the folders' account", async () => {
    const slow = deferred();
    shell.on("cached_folders", []).on("fetch_folders", (a: { accountId: string }) => (a.accountId === "a" ? slow.promise : [WORK]));
    shell.on("cached_emails", []).on("fetch_emails", []);
    const first = mail().loadFolders("a");
    await mail().loadFolders("b");
    slow.resolve([INBOX]);
    await first;
    expect(mail()).toMatchObject({ foldersAccountId: "b", currentFolder: "Work" });
    expect(mail().folders.map((f) => f.name)).toEqual(["Work"]);
  });
});

describe("the Sent folder at start", () => {
  const SENT = { name: "Sent", displayName: "Sent", role: "sent", unread: 0 };
  const row = (uid: number, threadSize: number) => ({ uid, seen: true, flagged: false, threadId: "T", threadSize });

  it("the rows read again keep a read mark made while they were on their way", async () => {
    const again = deferred();
    let cacheCalls = 0;
    shell
      .on("cached_folders", [])
      .on("fetch_folders", [INBOX, SENT])
      .on("cached_emails", (a: { folder: string }) => (a.folder !== "INBOX" ? [] : ++cacheCalls === 1 ? [{ ...row(6, 6), seen: false }] : again.promise))
      .on("fetch_emails", (a: { folder: string }) => (a.folder === "INBOX" ? [{ ...row(6, 6), seen: false }] : [row(40, 8)]));
    await mail().loadFolders("a");
    await flush();
    await flush();
    expect(cacheCalls).toBe(2);
    mail().noteSeen("a", [{ folder: "INBOX", uid: 6 }], true);
    again.resolve([{ ...row(6, 8), seen: false }]);
    await flush();
    expect(mail().emails.map((e) => [e.threadSize, e.seen])).toEqual([[8, true]]);
  });

  it("is brought in once, then the listed rows and the open conversation are read again", async () => {
    // The store answers the inbox's sizes as they are once Sent is in it.
    let sentIn = false;
    const inboxFetch = deferred();
    shell
      .on("cached_folders", [])
      .on("fetch_folders", [INBOX, SENT])
      .on("cached_emails", (a: { folder: string }) => (a.folder === "INBOX" ? [row(6, sentIn ? 8 : 6)] : []))
      .on("fetch_emails", (a: { folder: string }) => {
        if (a.folder === "INBOX") return inboxFetch.promise;
        sentIn = true;
        return [row(40, 8)];
      });
    await mail().loadFolders("a");
    await flush();
    expect(shell.callsOf("fetch_emails").map((c) => (c.args as { folder: string }).folder).sort()).toEqual(["INBOX", "Sent"]);
    // The inbox's page, asked before Sent was in, answers after it: its sizes are the old ones.
    inboxFetch.resolve([row(6, 6)]);
    await flush();
    await flush();
    expect(mail().emails.map((e) => e.threadSize)).toEqual([8]);
    expect(mail().threadsRev).toBe(1);
    await mail().loadFolders("a");
    await flush();
    expect(shell.callsOf("fetch_emails").filter((c) => (c.args as { folder: string }).folder === "Sent")).toHaveLength(1);
  });

  it.each([
    { name: "no Sent folder", folders: [INBOX, WORK], asked: 0 },
    { name: "Sent is the listed folder", folders: [SENT], asked: 1 },
  ])("is not asked for apart: $name", async ({ folders, asked }) => {
    shell.on("cached_folders", []).on("fetch_folders", folders).on("cached_emails", []).on("fetch_emails", []);
    await mail().loadFolders("a");
    await flush();
    expect(shell.callsOf("fetch_emails").filter((c) => (c.args as { folder: string }).folder === "Sent")).toHaveLength(asked);
    expect(mail().threadsRev).toBe(0);
  });

  it("is asked again by the next folder list after a failure", async () => {
    let fail = true;
    shell
      .on("cached_folders", [])
      .on("fetch_folders", [INBOX, SENT])
      .on("cached_emails", [])
      .on("fetch_emails", (a: { folder: string }) => {
        if (a.folder === "Sent" && fail) throw "IMAP: connection lost";
        return [];
      });
    await mail().loadFolders("a");
    await flush();
    expect(mail().threadsRev).toBe(0);
    fail = false;
    await mail().loadFolders("a");
    await flush();
    await flush();
    expect(mail().threadsRev).toBe(1);
  });
});

describe("pages and syncs", () => {
  async function opened(page0 = rows(50, 1)) {
    shell.on("cached_emails", []).on("fetch_emails", page0);
    useMailStore.setState({ foldersAccountId: "a", folders: [INBOX, WORK] });
    await mail().selectFolder("a", "INBOX");
  }

  it("appends a further page without repeating rows, and falls back to the cache when the server fails", async () => {
    await opened();
    shell.on("fetch_emails", rows(101, 49));
    await mail().loadMore("a");
    expect(uids()).toHaveLength(101);
    expect(mail().page).toBe(1);
    shell.on("fetch_emails", () => {
      throw "timeout";
    });
    shell.on("cached_emails", rows(30, 20));
    await mail().loadMore("a");
    expect(mail()).toMatchObject({ page: 1, moreFailed: true, loadingMore: false });
    shell.on("cached_emails", rows(0, -60));
    await mail().loadMore("a");
    expect(mail()).toMatchObject({ page: 2, moreFailed: false, hasMore: true });
  });

  it("drops a further page that answers after another folder was opened", async () => {
    await opened();
    const late = deferred();
    shell.on("fetch_emails", () => late.promise);
    const more = mail().loadMore("a");
    shell.on("fetch_emails", rows(900, 899));
    await mail().selectFolder("a", "Work");
    late.resolve(rows(-1, -50));
    await more;
    expect(mail().currentFolder).toBe("Work");
    expect(uids()).toEqual([900, 899]);
    expect(mail().loadingMore).toBe(false);
  });

  it("silentSync merges page 0 before the older rows; refresh replaces the list", async () => {
    await opened(rows(5, 1));
    useMailStore.setState({ emails: [...mail().emails, ...rows(-1, -3)] });
    shell.on("fetch_emails", rows(7, 3));
    await mail().silentSync("a");
    expect(uids()).toEqual([7, 6, 5, 4, 3, 2, 1, -1, -2, -3]);
    await mail().refresh("a");
    expect(uids()).toEqual([7, 6, 5, 4, 3]);
  });

  it("a silent sync asked during another waits for it, and those asked meanwhile are one after it", async () => {
    await opened(rows(5, 1));
    const pages = [deferred(), deferred()];
    let asked = 0;
    shell.on("fetch_emails", () => pages[asked++].promise);
    const first = mail().silentSync("a");
    const later = [mail().silentSync("a"), mail().silentSync("a"), mail().silentSync("a")];
    await flush();
    expect(asked).toBe(1);
    pages[0].resolve(rows(6, 1));
    await first;
    await flush();
    expect(asked).toBe(2);
    expect(uids()).toEqual([6, 5, 4, 3, 2, 1]);
    pages[1].resolve(rows(7, 1));
    await Promise.all(later);
    expect(asked).toBe(2);
    expect(uids()).toEqual([7, 6, 5, 4, 3, 2, 1]);
  });

  it.each(["silentSync", "refresh"] as const)("%s: a read mark made while the page was on its way is not undone by it", async (op) => {
    await opened(rows(4, 1, { seen: false }));
    const page = deferred();
    shell.on("fetch_emails", () => page.promise).on("mark_read", null);
    const syncing = mail()[op]("a");
    // The page was read on the server before these marks: it still says unread.
    mail().noteSeen("a", [{ folder: "INBOX", uid: 3 }], true);
    await mail().markRead("a", "INBOX", 2, true);
    page.resolve(rows(4, 1, { seen: false }));
    await syncing;
    expect(mail().emails.filter((e) => e.seen).map((e) => e.uid)).toEqual([3, 2]);
    // The next page, asked after the marks, is the server's word again.
    shell.on("fetch_emails", rows(4, 1, { seen: false }));
    await mail()[op]("a");
    expect(mail().emails.filter((e) => e.seen).map((e) => e.uid)).toEqual([]);
  });

  it("syncs every 60 seconds while visible, skips hidden ticks and syncs on becoming visible", async () => {
    vi.useFakeTimers();
    await opened(rows(2, 1));
    const before = shell.callsOf("fetch_emails").length;
    mail().startAutoSync("a");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.callsOf("fetch_emails").length).toBe(before + 1);
    setVisibility("hidden");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(shell.callsOf("fetch_emails").length).toBe(before + 1);
    setVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("fetch_emails").length).toBe(before + 2);
    mail().stopAutoSync();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(shell.callsOf("fetch_emails").length).toBe(before + 2);
  });
});

describe("the list's order and what a fresh page changes", () => {
  const row = (uid: number, receivedAt: number | null, extra: Record<string, unknown> = {}) => ({
    uid,
    seen: true,
    flagged: false,
    subject: `s${uid}`,
    receivedAt,
    ...extra,
  });
  // Each answer a copy of its own, as the back end sends them.
  const copy = <T,>(v: T): T => JSON.parse(JSON.stringify(v));

  it("keeps every row the server answers unchanged as the very object shown", async () => {
    const page = [row(9, 300), row(8, 200, { labels: ["a"] }), row(7, 100)];
    const answer = deferred();
    shell.on("cached_emails", () => copy(page)).on("fetch_emails", () => answer.promise);
    const done = mail().selectFolder("a", "INBOX");
    await flush();
    const cached = mail().emails;
    expect(cached.map((e) => e.uid)).toEqual([9, 8, 7]);
    answer.resolve(copy([page[0], { ...page[1], seen: false }, page[2]]));
    await done;
    const shown = mail().emails;
    expect(shown[0]).toBe(cached[0]);
    expect(shown[2]).toBe(cached[2]);
    expect(shown[1]).not.toBe(cached[1]);
    expect(shown[1].seen).toBe(false);

    shell.on("fetch_emails", () => copy([page[0], { ...page[1], seen: false }, page[2]]));
    await mail().silentSync("a");
    expect(mail().emails.every((e, i) => e === shown[i])).toBe(true);
  });

  it("appends a later page below the rows shown and syncs page 0 above them: no row shown moves", async () => {
    // Page 0 holds the highest uids, 21 an old mail last; page 1 brings the far-future uid 3
    // and mails older and newer than rows already shown, each page newest first.
    shell.on("cached_emails", []).on("fetch_emails", [row(20, 500), row(19, 400), row(21, 50)]);
    useMailStore.setState({ foldersAccountId: "a", folders: [INBOX] });
    await mail().selectFolder("a", "INBOX");
    shell.on("fetch_emails", [row(3, 9000), row(18, 450), row(17, 400), row(2, null), row(1, null)]);
    await mail().loadMore("a");
    expect(uids()).toEqual([20, 19, 21, 3, 18, 17, 2, 1]);
    shell.on("fetch_emails", [row(22, 600), row(20, 500), row(19, 400)]);
    await mail().silentSync("a");
    expect(uids()).toEqual([22, 20, 19, 21, 3, 18, 17, 2, 1]);
    // The cache's page when the server fails is appended alike.
    shell.on("fetch_emails", () => {
      throw "timeout";
    });
    shell.on("cached_emails", [row(16, 8000), row(15, 10)]);
    await mail().loadMore("a");
    expect(uids()).toEqual([22, 20, 19, 21, 3, 18, 17, 2, 1, 16, 15]);
  });
});

describe("message actions", () => {
  it("flag and read changes land on the message's own folder and touch only the listed rows of that folder", async () => {
    shell.on("cached_emails", []).on("fetch_emails", rows(3, 1, { seen: false }));
    shell.on("mark_flagged", null).on("mark_read", null).on("fetch_email", { uid: 2, seen: false });
    useMailStore.setState({ foldersAccountId: "a" });
    await mail().selectFolder("a", "INBOX");
    // A search hit in another folder with the same uid as a listed row.
    await mail().openMessage("a", "Work", 2);
    expect(shell.callsOf("mark_read").at(-1)?.args).toEqual({ accountId: "a", folder: "Work", uid: 2, read: true });
    expect(mail().currentEmail?.seen).toBe(true);
    await mail().markFlagged("a", "Work", 2, true);
    expect(shell.callsOf("mark_flagged")[0].args).toEqual({ accountId: "a", folder: "Work", uid: 2, flagged: true });
    expect(mail().emails.find((e) => e.uid === 2)).toMatchObject({ flagged: false, seen: false });
    expect(mail().currentEmail?.flagged).toBe(true);
    await mail().markFlagged("a", "INBOX", 3, true);
    expect(mail().emails.find((e) => e.uid === 3)?.flagged).toBe(true);
    expect(mail().seenNotes).toEqual({ "a\u0000Work\u00002": true });
  });

  it("reports a failed change in error and leaves the rows as they were", async () => {
    shell.on("cached_emails", []).on("fetch_emails", rows(2, 1)).on("mark_flagged", () => {
      throw "NO flag refused";
    });
    await mail().selectFolder("a", "INBOX");
    expect(await mail().markFlagged("a", "INBOX", 1, true)).toBe(false);
    expect(mail().error).toBe("NO flag refused");
    expect(mail().emails.every((e) => !e.flagged)).toBe(true);
  });

  it.each([
    { name: "wide window: the next row opens", narrow: false, unified: false, open: 3, next: 2 },
    { name: "wide window, last row: the previous one opens", narrow: false, unified: false, open: 1, next: 2 },
    { name: "narrow window: the reader closes", narrow: true, unified: false, open: 3, next: null },
    { name: "unified mode: the reader closes", narrow: false, unified: true, open: 3, next: null },
  ])("after a move, $name", async ({ narrow, unified, open, next }) => {
    setNarrow(narrow);
    useUiStore.setState({ unifiedMode: unified });
    const list = [...rows(4, 4), { ...rows(9, 9)[0], kind: "receipt" }, ...rows(3, 1)];
    shell.on("cached_emails", []).on("fetch_emails", list).on("move_email", true);
    shell.on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: true }));
    useMailStore.setState({ foldersAccountId: "a" });
    await mail().selectFolder("a", "INBOX");
    await mail().selectEmail("a", open);
    expect(await mail().moveTo("a", "INBOX", open, "Archive")).toBe(true);
    await flush();
    expect(uids()).not.toContain(open);
    expect(mail().selectedUid).toBe(next);
    expect(mail().currentEmail?.uid ?? null).toBe(next);
  });
});

describe("folder counts", () => {
  it.each([
    { unread: 5, extra: 3, conversations: true, shown: 2 },
    { unread: 2, extra: 4, conversations: true, shown: 1 },
    { unread: 0, extra: 0, conversations: true, shown: 0 },
    { unread: 5, extra: undefined, conversations: true, shown: 5 },
    { unread: 5, extra: 3, conversations: false, shown: 5 },
  ])("unread $unread with $extra extras (conversations $conversations) shows $shown", ({ unread, extra, conversations, shown }) => {
    const extras: Record<string, number> = extra === undefined ? {} : { INBOX: extra };
    expect(folderUnread({ ...INBOX, unread }, extras, conversations)).toBe(shown);
  });

  // INBOX lists 3 and 2 unread, 1 read; the server's folder list, when asked, says INBOX 9.
  const unreadOf = () => Object.fromEntries(mail().folders.map((f) => [f.name, f.unread]));
  const listInbox = async () => {
    shell.on("cached_emails", []).on("fetch_emails", [...rows(3, 2, { seen: false }), ...rows(1, 1)]);
    shell.on("mark_read", null).on("move_email", true).on("delete_email", null);
    shell.on("fetch_folders", [{ ...INBOX, unread: 9 }, ARCHIVE, WORK]);
    useMailStore.setState({ folders: [INBOX, ARCHIVE, WORK], foldersAccountId: "a" });
    await mail().selectFolder("a", "INBOX");
  };
  it.each([
    { name: "reading an unread row", act: () => mail().markRead("a", "INBOX", 3, true), counts: { INBOX: 2, Archive: 0 }, asked: false },
    { name: "reading a read row", act: () => mail().markRead("a", "INBOX", 1, true), counts: { INBOX: 3, Archive: 0 }, asked: false },
    { name: "marking a read row unread", act: () => mail().markRead("a", "INBOX", 1, false), counts: { INBOX: 4, Archive: 0 }, asked: false },
    { name: "moving an unread row", act: () => mail().moveTo("a", "INBOX", 3, "Archive"), counts: { INBOX: 2, Archive: 1 }, asked: false },
    { name: "moving a read row", act: () => mail().moveTo("a", "INBOX", 1, "Archive"), counts: { INBOX: 3, Archive: 0 }, asked: false },
    { name: "deleting an unread row", act: () => mail().destroy("a", "INBOX", 2), counts: { INBOX: 2, Archive: 0 }, asked: false },
    { name: "removing an unread row", act: () => mail().remove("a", "INBOX", 2), counts: { INBOX: 2, Archive: 0 }, asked: false },
    { name: "reading conversation members, one not shown here", act: async () => mail().noteSeen("a", [{ folder: "INBOX", uid: 3 }, { folder: "Work", uid: 7 }], true), counts: { INBOX: 9, Archive: 0 }, asked: true },
    { name: "reading a message not shown here", act: () => mail().markRead("a", "Work", 7, true), counts: { INBOX: 9, Archive: 0 }, asked: true },
  ])("the side navigation's count follows $name", async ({ act, counts, asked }) => {
    await listInbox();
    await act();
    await flush();
    expect(unreadOf()).toMatchObject(counts);
    expect(shell.callsOf("fetch_folders").length > 0).toBe(asked);
  });

  it("drops a folder list asked for before a local change, and asks again when a sync shows other reads", async () => {
    await listInbox();
    const stale = deferred();
    shell.on("fetch_folders", () => stale.promise);
    const asking = mail().silentRefreshFolders("a");
    await mail().markRead("a", "INBOX", 3, true);
    stale.resolve([{ ...INBOX, unread: 3 }, ARCHIVE, WORK]);
    await asking;
    expect(unreadOf().INBOX).toBe(2);

    // Another client read 2: the first page says so, the folder list is asked for again.
    shell.on("fetch_emails", rows(3, 1)).on("fetch_folders", [{ ...INBOX, unread: 0 }, ARCHIVE, WORK]);
    await mail().silentSync("a");
    await flush();
    expect(unreadOf().INBOX).toBe(0);
    // Nothing changed since: no further ask.
    const asked = shell.callsOf("fetch_folders").length;
    await mail().silentSync("a");
    expect(shell.callsOf("fetch_folders").length).toBe(asked);
  });

  it("asks for one account's folder list once at a time, and once more for the asks meanwhile", async () => {
    await listInbox();
    const first = deferred();
    let n = 0;
    shell.on("fetch_folders", () => (++n === 1 ? first.promise : [{ ...INBOX, unread: 7 }, ARCHIVE, WORK]));
    const asking = [mail().silentRefreshFolders("a"), mail().silentRefreshFolders("a"), mail().silentRefreshFolders("a")];
    await flush();
    expect(n).toBe(1);
    first.resolve([{ ...INBOX, unread: 8 }, ARCHIVE, WORK]);
    await Promise.all(asking);
    expect(n).toBe(2);
    expect(unreadOf().INBOX).toBe(7);
  });

  it("keeps the stored extras when the answer is the same", async () => {
    shell.on("unread_thread_extras", { INBOX: 2 });
    await mail().loadUnreadExtras("a");
    const first = mail().unreadExtras;
    await mail().loadUnreadExtras("a");
    expect(mail().unreadExtras).toBe(first);
  });
});
