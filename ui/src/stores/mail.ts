// The user's place in the mailbox: the folder list of the active account, the list of the
// open folder with its pages, and the open message. Cached data shows first, then the
// server's; late answers of an older selection are dropped by the selection counter.
import { create } from "zustand";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { isNarrow } from "../lib/narrow";
import { noteAuthFailure } from "./accounts";
import { keepUnchanged } from "./listOrder";
import { keysAhead } from "./keysAhead";
import { setMessageOpener } from "./messageOpener";
import { useUiStore } from "./ui";
import { useUnifiedStore } from "./unified";
import { noteKey, unifiedKey, type EmailDetail, type Folder, type MessageSummary } from "../mailbox/types";

export const PAGE_SIZE = 50;
export const AUTO_SYNC_MS = 60_000;

export interface MailState {
  folders: Folder[];
  loadingFolders: boolean;
  currentFolder: string | null;
  emails: MessageSummary[];
  loadingEmails: boolean;
  refreshingEmails: boolean;
  page: number;
  hasMore: boolean;
  loadingMore: boolean;
  moreFailed: boolean;
  selectedUid: number | null;
  currentAccountId: string | null;
  /** The folder of the open message: not always the listed one (search hits, unified items). */
  openFolder: string | null;
  foldersAccountId: string | null;
  currentEmail: EmailDetail | null;
  loadingEmail: boolean;
  error: string | null;
  lastSyncedAt: number | null;
  seenNotes: Record<string, boolean>;
  labelNotes: Record<string, boolean>;
  /** Unread messages beyond the first of each conversation, per account and folder. */
  unreadExtras: Record<string, Record<string, number>>;
  /** Moves when conversations may have gained members from another folder (the Sent folder
   *  brought in at start): the open conversation is read again. */
  threadsRev: number;

  loadFolders: (accountId: string) => Promise<void>;
  silentRefreshFolders: (accountId: string) => Promise<void>;
  selectFolder: (accountId: string, folder: string) => Promise<void>;
  loadMore: (accountId: string) => Promise<void>;
  refresh: (accountId: string) => Promise<void>;
  silentSync: (accountId: string) => Promise<void>;
  startAutoSync: (accountId: string) => void;
  stopAutoSync: () => void;
  selectEmail: (accountId: string, uid: number) => Promise<void>;
  peekMessage: (accountId: string, folder: string, uid: number) => Promise<void>;
  openMessage: (accountId: string, folder: string, uid: number) => Promise<void>;
  viewEmail: (accountId: string, folder: string, uid: number) => Promise<void>;
  closeEmail: () => void;
  markRead: (accountId: string, folder: string, uid: number, seen: boolean) => Promise<boolean>;
  markFlagged: (accountId: string, folder: string, uid: number, flagged: boolean) => Promise<boolean>;
  flagMany: (accountId: string, folder: string, uids: number[], flagged: boolean) => Promise<number>;
  noteSeen: (accountId: string, refs: { folder: string; uid: number }[], seen: boolean) => void;
  noteLabel: (accountId: string, folder: string, uid: number, labelId: string, on: boolean) => void;
  moveTo: (accountId: string, folder: string, uid: number, target: string) => Promise<boolean>;
  destroy: (accountId: string, folder: string, uid: number) => Promise<boolean>;
  remove: (accountId: string, folder: string, uid: number) => Promise<boolean>;
  loadUnreadExtras: (accountId: string) => Promise<void>;
  reset: () => void;
}

const initial = () => ({
  folders: [] as Folder[],
  loadingFolders: false,
  currentFolder: null as string | null,
  emails: [] as MessageSummary[],
  // Until the open folder's first page has answered: an empty list before it is not "no messages".
  loadingEmails: true,
  refreshingEmails: false,
  page: 0,
  hasMore: true,
  loadingMore: false,
  moreFailed: false,
  selectedUid: null as number | null,
  currentAccountId: null as string | null,
  openFolder: null as string | null,
  foldersAccountId: null as string | null,
  currentEmail: null as EmailDetail | null,
  loadingEmail: false,
  error: null as string | null,
  lastSyncedAt: null as number | null,
  seenNotes: {} as Record<string, boolean>,
  labelNotes: {} as Record<string, boolean>,
  unreadExtras: {} as Record<string, Record<string, number>>,
  threadsRev: 0,
});

// Incremented by every folder selection and by reset: answers of an older one are dropped.
let selection = 0;
// Incremented by every message opened: a slow detail never replaces a newer one.
let opening = 0;
// Incremented by every local change of a folder count: a folder list asked for before it is stale.
let countsRev = 0;
// The read states changed here, with the count of changes when each was made: a page of the
// server asked for before a change may have been read on the server before it, and says the old state.
let seenRev = 0;
const seenChanges = new Map<string, { rev: number; seen: boolean }>();
const foldersAsking = new Map<string, { again: boolean; done: Promise<void> }>();
// The conversation corrections asked per account: callers while one is out share its answer.
const extrasAsking = new Map<string, Promise<void>>();
// The accounts whose Sent folder was brought in this session.
const sentBrought = new Set<string>();
let autoSync: { timer: ReturnType<typeof setInterval>; onVisible: () => void } | null = null;

const list = (v: unknown): MessageSummary[] => (Array.isArray(v) ? (v as MessageSummary[]) : []);
const folderList = (v: unknown): Folder[] => (Array.isArray(v) ? (v as Folder[]) : []);

/** Whether a fresh first page differs from the rows shown in what is unread in its range. */
export function unreadChanged(before: readonly MessageSummary[], page: readonly MessageSummary[]): boolean {
  if (page.length === 0) return before.some((e) => !e.seen);
  const now = new Map(page.map((r) => [r.uid, r.seen]));
  const lowest = Math.min(...page.map((r) => r.uid));
  const known = new Set<number>();
  for (const e of before) {
    known.add(e.uid);
    const seen = now.get(e.uid);
    if (seen === undefined ? e.uid >= lowest && !e.seen : seen !== e.seen) return true;
  }
  return page.some((r) => !r.seen && !known.has(r.uid));
}

/** The folder to open in a list: the inbox, else the first one. */
export function defaultFolder(folders: Folder[]): string | null {
  return (folders.find((f) => f.role === "inbox") ?? folders[0])?.name ?? null;
}

export const useMailStore = create<MailState>((set, get) => {
  /** Whether that folder of that account is the one listed. */
  const listed = (accountId: string, folder: string) =>
    get().foldersAccountId === accountId && get().currentFolder === folder;
  const isOpen = (accountId: string, folder: string, uid: number) => {
    const s = get();
    return s.currentAccountId === accountId && s.openFolder === folder && s.selectedUid === uid;
  };
  const noteSeenChange = (accountId: string, folder: string, uid: number, seen: boolean) =>
    seenChanges.set(noteKey(accountId, folder, uid), { rev: ++seenRev, seen });
  /** A server page asked for when the count of read changes was `since`, with the changes made meanwhile kept. */
  const withSeenSince = (accountId: string, folder: string, page: MessageSummary[], since: number) =>
    page.map((r) => {
      const change = seenChanges.get(noteKey(accountId, folder, r.uid));
      return change && change.rev > since && change.seen !== r.seen ? { ...r, seen: change.seen } : r;
    });
  const patchRows = (accountId: string, folder: string, uids: Set<number>, patch: Partial<MessageSummary>) => {
    const s = get();
    const change: Partial<MailState> = {};
    if (listed(accountId, folder)) change.emails = s.emails.map((e) => (uids.has(e.uid) ? { ...e, ...patch } : e));
    if (s.currentEmail && s.currentAccountId === accountId && s.openFolder === folder && uids.has(s.currentEmail.uid))
      change.currentEmail = { ...s.currentEmail, ...patch };
    set(change);
  };
  /** The open message stays open only when the new list still holds it. */
  const keepOpen = (rows: MessageSummary[]) => {
    const s = get();
    if (s.selectedUid === null || s.openFolder !== s.currentFolder) return {};
    return rows.some((r) => r.uid === s.selectedUid) ? {} : { selectedUid: null, currentEmail: null, loadingEmail: false };
  };
  const removed = (accountId: string, folder: string, uid: number) => {
    const s = get();
    let neighbour: number | null = null;
    const open = isOpen(accountId, folder, uid) && (s.currentEmail !== null || s.loadingEmail);
    if (open && listed(accountId, folder) && !isNarrow() && !useUiStore.getState().unifiedMode) {
      const rows = s.emails.filter((e) => !e.kind || e.uid === uid);
      const at = rows.findIndex((e) => e.uid === uid);
      if (at >= 0) neighbour = (rows[at + 1] ?? rows[at - 1])?.uid ?? null;
    }
    const change: Partial<MailState> = {};
    if (listed(accountId, folder)) change.emails = s.emails.filter((e) => e.uid !== uid);
    if (isOpen(accountId, folder, uid)) Object.assign(change, { selectedUid: null, currentEmail: null, loadingEmail: false });
    set(change);
    useUnifiedStore.getState().forget(unifiedKey(accountId, folder, uid));
    if (neighbour !== null) void get().selectEmail(accountId, neighbour);
  };
  /** The read state of a message as last known here; undefined when nothing here shows it. */
  const knownSeen = (accountId: string, folder: string, uid: number): boolean | undefined => {
    const s = get();
    const note = s.seenNotes[noteKey(accountId, folder, uid)];
    if (note !== undefined) return note;
    if (listed(accountId, folder)) {
      const row = s.emails.find((e) => e.uid === uid);
      if (row) return row.seen;
    }
    if (s.currentEmail && s.currentAccountId === accountId && s.openFolder === folder && s.currentEmail.uid === uid)
      return s.currentEmail.seen;
    return useUnifiedStore.getState().items.find((i) => i.key === unifiedKey(accountId, folder, uid))?.seen;
  };
  // The back end's opening of an unread mail marks it read on the server and answers it read:
  // the rows shown unread learn it now, not at the next sync (a mail the keys left included,
  // which no reader shows).
  const seenByOpening = async (accountId: string, folder: string, uid: number) => {
    // Rows drawn again once the keys rest, for all the mails they passed at once.
    const keys = keysAhead();
    if (keys) await keys;
    if (knownSeen(accountId, folder, uid) === false) get().noteSeen(accountId, [{ folder, uid }], true);
  };
  /** Moves the shown unread counts by the given amounts; an unknown change asks the server instead. */
  const shiftUnread = (accountId: string, deltas: Map<string, number>, unknown: boolean) => {
    const s = get();
    if (s.foldersAccountId !== accountId) return;
    if ([...deltas.values()].some((d) => d !== 0)) {
      countsRev++;
      set({
        folders: s.folders.map((f) => {
          const d = deltas.get(f.name) ?? 0;
          return d === 0 ? f : { ...f, unread: Math.max(0, (f.unread ?? 0) + d) };
        }),
      });
    }
    if (unknown) void get().silentRefreshFolders(accountId);
  };
  const countSeen = (accountId: string, refs: readonly { folder: string; uid: number }[], seen: boolean) => {
    const deltas = new Map<string, number>();
    let unknown = false;
    for (const r of refs) {
      const was = knownSeen(accountId, r.folder, r.uid);
      if (was === undefined) unknown = true;
      else if (was !== seen) deltas.set(r.folder, (deltas.get(r.folder) ?? 0) + (seen ? -1 : 1));
    }
    return () => shiftUnread(accountId, deltas, unknown);
  };
  /** The counts after a message left its folder (moved to target, or deleted). */
  const countGone = (accountId: string, folder: string, uid: number, target: string | null) => {
    const was = knownSeen(accountId, folder, uid);
    const deltas = new Map<string, number>();
    if (was === false) {
      deltas.set(folder, -1);
      if (target) deltas.set(target, (deltas.get(target) ?? 0) + 1);
    }
    return () => shiftUnread(accountId, deltas, was === undefined);
  };
  const listSettled = () =>
    new Promise<void>((resolve) => {
      const busy = (st: MailState) => st.loadingEmails || st.refreshingEmails;
      if (!busy(get())) return resolve();
      const stop = useMailStore.subscribe((st) => {
        if (busy(st)) return;
        stop();
        resolve();
      });
    });
  /** The person's own replies belong in every conversation from the start, not once Sent is
   *  opened: its first page is brought into the store once per account, then the listed rows
   *  (their conversation sizes) and the open conversation are read again. */
  const bringSent = async (accountId: string, folders: Folder[]) => {
    const sent = folders.find((f) => f.role === "sent" && f.selectable !== false);
    if (!sent || sentBrought.has(accountId)) return;
    sentBrought.add(accountId);
    // Listing Sent brings it in by itself.
    if (listed(accountId, sent.name)) return;
    try {
      await api.fetchEmails(accountId, sent.name, 0);
    } catch {
      // Asked again by the next folder list (out of reach now, say).
      sentBrought.delete(accountId);
      return;
    }
    set({ threadsRev: get().threadsRev + 1 });
    // A first page still on its way may carry the sizes from before: read after it.
    await listSettled();
    const folder = get().currentFolder;
    if (!folder || get().foldersAccountId !== accountId) return;
    const n = selection;
    const since = seenRev;
    try {
      const page = withSeenSince(accountId, folder, list(await api.cachedEmails(accountId, folder, 0)), since);
      if (n !== selection || page.length === 0) return;
      const fresh = new Set(page.map((r) => r.uid));
      const before = get().emails;
      set({ emails: keepUnchanged(before, [...page, ...before.filter((e) => !fresh.has(e.uid))]) });
    } catch {
      // The rows keep their sizes until the next sync.
    }
  };
  // The detail is shown only while no newer opening came (keys moving on): the reader keeps
  // to the latest mail, but the one left was opened all the same, and its caller marks it read.
  const loadDetail = async (accountId: string, folder: string, uid: number) => {
    const n = ++opening;
    try {
      const detail = (await api.fetchEmail(accountId, folder, uid)) as EmailDetail;
      if (n !== opening) return detail;
      const keys = keysAhead();
      if (keys) await keys;
      if (n !== opening) return detail;
      set({ currentEmail: detail, loadingEmail: false });
      return detail;
    } catch (e) {
      if (n === opening) set({ error: errorText(e), loadingEmail: false });
      return null;
    }
  };

  // The open list's page 0 asked again behind the person's back (a wake-up of a watch, the timer).
  const syncOpenList = async (accountId: string) => {
    const s = get();
    const folder = s.currentFolder;
    if (!folder || s.loadingEmails || s.foldersAccountId !== accountId) return;
    const n = selection;
    const since = seenRev;
    try {
      const page = withSeenSince(accountId, folder, list(await api.fetchEmails(accountId, folder, 0)), since);
      if (n !== selection) return;
      const fresh = new Set(page.map((r) => r.uid));
      const before = get().emails;
      const emails = keepUnchanged(before, [...page, ...before.filter((e) => !fresh.has(e.uid))]);
      set({ emails, lastSyncedAt: Date.now(), ...keepOpen(emails) });
      // Read, expunged or new unread mail elsewhere: the folder counts are the server's to tell.
      if (unreadChanged(before, page)) void get().silentRefreshFolders(accountId);
    } catch (e) {
      noteAuthFailure(accountId, e);
    }
  };
  // Silent syncs never overlap: each is a connection to the server, and a burst of wake-ups (the
  // read marks of a held key, say) passed the server's limit per person, failing the openings and
  // pages beside them. The syncs asked during one collapse into one after it, for the latest account.
  let syncing: Promise<void> | null = null;
  let syncNext: { accountId: string; done: Promise<void> } | null = null;
  const silentSync = (accountId: string): Promise<void> => {
    if (!syncing) {
      const run: Promise<void> = syncOpenList(accountId).finally(() => {
        if (syncing === run) syncing = null;
      });
      syncing = run;
      return run;
    }
    if (syncNext) {
      syncNext.accountId = accountId;
      return syncNext.done;
    }
    const next: { accountId: string; done: Promise<void> } = { accountId, done: Promise.resolve() };
    next.done = syncing.then(() => {
      if (syncNext === next) syncNext = null;
      return silentSync(next.accountId);
    });
    syncNext = next;
    return next.done;
  };

  return {
    ...initial(),

    loadFolders: async (accountId) => {
      set({ loadingFolders: true, error: null, foldersAccountId: accountId });
      const current = () => get().foldersAccountId === accountId;
      let shown = false;
      const show = (folders: Folder[]) => {
        const chosen = get().currentFolder ?? defaultFolder(folders);
        set({ folders, loadingFolders: false, currentFolder: chosen, ...(chosen ? {} : { loadingEmails: false }) });
        if (chosen) void get().selectFolder(accountId, chosen);
      };
      try {
        const cached = folderList(await api.cachedFolders(accountId));
        if (current() && cached.length > 0) {
          show(cached);
          shown = true;
        }
      } catch {
        // Nothing cached yet: the server's list comes next.
      }
      if (!current()) return;
      try {
        const fetched = folderList(await api.fetchFolders(accountId));
        if (!current()) return;
        if (!shown) show(fetched);
        else {
          set({ folders: fetched, loadingFolders: false });
          const open = get().currentFolder;
          if (!fetched.some((f) => f.name === open)) {
            const next = defaultFolder(fetched);
            set({ currentFolder: next });
            if (next) void get().selectFolder(accountId, next);
          }
        }
        void bringSent(accountId, fetched);
      } catch (e) {
        noteAuthFailure(accountId, e);
        if (!current()) return;
        set(shown ? { loadingFolders: false } : { error: errorText(e), loadingFolders: false, loadingEmails: false });
      }
    },

    silentRefreshFolders: async (accountId) => {
      // One ask per account at a time; asks meanwhile become one more after it.
      const running = foldersAsking.get(accountId);
      if (running) {
        running.again = true;
        return running.done;
      }
      const entry = { again: false, done: Promise.resolve() };
      foldersAsking.set(accountId, entry);
      entry.done = (async () => {
        do {
          entry.again = false;
          const rev = countsRev;
          try {
            const fetched = folderList(await api.fetchFolders(accountId));
            if (get().foldersAccountId === accountId && rev === countsRev) set({ folders: fetched });
          } catch {
            // The shown list stays.
          }
        } while (entry.again);
        foldersAsking.delete(accountId);
      })();
      return entry.done;
    },

    selectFolder: async (accountId, folder) => {
      const n = ++selection;
      set({
        currentFolder: folder,
        foldersAccountId: get().foldersAccountId ?? accountId,
        loadingEmails: true,
        refreshingEmails: false,
        emails: [],
        selectedUid: null,
        currentEmail: null,
        // A selection that a key moved without opening yet announced a mail that will not come.
        loadingEmail: false,
        openFolder: null,
        error: null,
        page: 0,
        hasMore: true,
        loadingMore: false,
        moreFailed: false,
      });
      let cachedShown = false;
      try {
        const cached = list(await api.cachedEmails(accountId, folder, 0));
        if (n !== selection) return;
        if (cached.length > 0) {
          cachedShown = true;
          set({ emails: cached, loadingEmails: false, refreshingEmails: true, hasMore: cached.length >= PAGE_SIZE });
        }
      } catch {
        if (n !== selection) return;
      }
      try {
        const page = list(await api.fetchEmails(accountId, folder, 0));
        if (n !== selection) return;
        set({
          emails: keepUnchanged(get().emails, page),
          loadingEmails: false,
          refreshingEmails: false,
          lastSyncedAt: Date.now(),
          page: 0,
          hasMore: page.length > 0,
          ...keepOpen(page),
        });
      } catch (e) {
        noteAuthFailure(accountId, e);
        if (n !== selection) return;
        set(cachedShown ? { refreshingEmails: false } : { error: errorText(e), loadingEmails: false });
      }
    },

    loadMore: async (accountId) => {
      const s = get();
      const folder = s.currentFolder;
      if (!folder || s.loadingEmails || s.refreshingEmails || s.loadingMore || !s.hasMore) return;
      // A page that answers after another folder was opened belongs to that older list.
      const n = selection;
      const next = s.page + 1;
      set({ loadingMore: true });
      const append = (rows: MessageSummary[]) => {
        const known = new Set(get().emails.map((e) => e.uid));
        const fresh = rows.filter((r) => !known.has(r.uid));
        // Below the rows shown: a page that arrives moves none of them.
        return { fresh, emails: [...get().emails, ...fresh] };
      };
      try {
        const rows = list(await api.fetchEmails(accountId, folder, next));
        if (n !== selection) return;
        set({ emails: append(rows).emails, page: next, hasMore: rows.length > 0, loadingMore: false, moreFailed: false });
      } catch (e) {
        noteAuthFailure(accountId, e);
        if (n !== selection) return;
        let cached: MessageSummary[] = [];
        try {
          cached = list(await api.cachedEmails(accountId, folder, next));
        } catch {
          cached = [];
        }
        if (n !== selection) return;
        const { fresh, emails } = append(cached);
        if (fresh.length > 0)
          set({ emails, page: next, hasMore: cached.length >= PAGE_SIZE, loadingMore: false, moreFailed: false });
        else set({ loadingMore: false, moreFailed: true });
      }
    },

    refresh: async (accountId) => {
      const folder = get().currentFolder;
      if (!folder) return;
      const n = selection;
      set({ loadingEmails: true, error: null });
      const since = seenRev;
      try {
        const page = withSeenSince(accountId, folder, list(await api.fetchEmails(accountId, folder, 0)), since);
        if (n !== selection) return;
        set({
          emails: keepUnchanged(get().emails, page),
          loadingEmails: false,
          refreshingEmails: false,
          lastSyncedAt: Date.now(),
          page: 0,
          hasMore: page.length > 0,
          moreFailed: false,
          ...keepOpen(page),
        });
      } catch (e) {
        noteAuthFailure(accountId, e);
        if (n !== selection) return;
        set({ error: errorText(e), loadingEmails: false });
      }
    },

    silentSync,

    startAutoSync: (accountId) => {
      get().stopAutoSync();
      const tick = () => {
        if (document.visibilityState !== "hidden") void get().silentSync(accountId);
      };
      const onVisible = () => {
        if (document.visibilityState === "visible") void get().silentSync(accountId);
      };
      document.addEventListener("visibilitychange", onVisible);
      autoSync = { timer: setInterval(tick, AUTO_SYNC_MS), onVisible };
    },

    stopAutoSync: () => {
      if (!autoSync) return;
      clearInterval(autoSync.timer);
      document.removeEventListener("visibilitychange", autoSync.onVisible);
      autoSync = null;
    },

    selectEmail: async (accountId, uid) => {
      const folder = get().currentFolder;
      if (!folder) return;
      set({ selectedUid: uid, currentAccountId: accountId, openFolder: folder, loadingEmail: true, currentEmail: null, error: null });
      const detail = await loadDetail(accountId, folder, uid);
      if (!detail) return;
      if (detail.seen === false) await get().markRead(accountId, folder, uid, true);
      else await seenByOpening(accountId, folder, uid);
    },

    peekMessage: async (accountId, folder, uid) => {
      set({ currentAccountId: accountId, openFolder: folder, loadingEmail: true, currentEmail: null, error: null });
      const n = ++opening;
      try {
        const detail = (await api.fetchEmail(accountId, folder, uid)) as EmailDetail;
        if (n !== opening) return;
        set({ currentEmail: detail, loadingEmail: false });
        if (detail.seen === false) {
          const counted = countSeen(accountId, [{ folder, uid }], true);
          if (await api.markRead(accountId, folder, uid, true).then(() => true, () => false)) counted();
        }
      } catch (e) {
        if (n === opening) set({ error: errorText(e), loadingEmail: false });
      }
    },

    openMessage: async (accountId, folder, uid) => {
      set({ selectedUid: uid, currentAccountId: accountId, openFolder: folder, loadingEmail: true, currentEmail: null, error: null });
      const detail = await loadDetail(accountId, folder, uid);
      if (!detail) return;
      if (detail.seen !== false) return seenByOpening(accountId, folder, uid);
      if (await get().markRead(accountId, folder, uid, true)) {
        const cur = get().currentEmail;
        if (cur && cur.uid === uid && isOpen(accountId, folder, uid)) set({ currentEmail: { ...cur, seen: true } });
      }
    },

    viewEmail: async (accountId, folder, uid) => {
      if (!listed(accountId, folder)) {
        set({ foldersAccountId: get().foldersAccountId ?? accountId });
        await get().selectFolder(accountId, folder);
      }
      if (get().currentFolder === folder) await get().selectEmail(accountId, uid);
    },

    closeEmail: () => {
      opening++;
      set({ selectedUid: null, currentEmail: null, loadingEmail: false });
    },

    markRead: async (accountId, folder, uid, seen) => {
      try {
        await api.markRead(accountId, folder, uid, seen);
      } catch (e) {
        set({ error: errorText(e) });
        return false;
      }
      countSeen(accountId, [{ folder, uid }], seen)();
      noteSeenChange(accountId, folder, uid, seen);
      set({ seenNotes: { ...get().seenNotes, [noteKey(accountId, folder, uid)]: seen } });
      patchRows(accountId, folder, new Set([uid]), { seen });
      useUnifiedStore.getState().setSeen(accountId, folder, uid, seen);
      return true;
    },

    markFlagged: async (accountId, folder, uid, flagged) => {
      try {
        await api.markFlagged(accountId, folder, uid, flagged);
      } catch (e) {
        set({ error: errorText(e) });
        return false;
      }
      patchRows(accountId, folder, new Set([uid]), { flagged });
      useUnifiedStore.getState().setFlag(accountId, folder, uid, flagged);
      return true;
    },

    flagMany: async (accountId, folder, uids, flagged) => {
      const done = new Set<number>();
      for (const uid of uids) {
        try {
          await api.markFlagged(accountId, folder, uid, flagged);
          done.add(uid);
        } catch (e) {
          set({ error: errorText(e) });
        }
      }
      patchRows(accountId, folder, done, { flagged });
      for (const uid of done) useUnifiedStore.getState().setFlag(accountId, folder, uid, flagged);
      return done.size;
    },

    noteSeen: (accountId, refs, seen) => {
      const counted = countSeen(accountId, refs, seen);
      const notes = { ...get().seenNotes };
      for (const r of refs) {
        notes[noteKey(accountId, r.folder, r.uid)] = seen;
        noteSeenChange(accountId, r.folder, r.uid, seen);
      }
      set({ seenNotes: notes });
      const byFolder = new Map<string, Set<number>>();
      for (const r of refs) {
        if (!byFolder.has(r.folder)) byFolder.set(r.folder, new Set());
        byFolder.get(r.folder)!.add(r.uid);
      }
      for (const [folder, uids] of byFolder) patchRows(accountId, folder, uids, { seen });
      for (const r of refs) useUnifiedStore.getState().setSeen(accountId, r.folder, r.uid, seen);
      counted();
    },

    noteLabel: (accountId, folder, uid, labelId, on) =>
      set({ labelNotes: { ...get().labelNotes, [`${noteKey(accountId, folder, uid)}\0${labelId}`]: on } }),

    moveTo: async (accountId, folder, uid, target) => {
      try {
        await api.moveEmail(accountId, folder, uid, target);
      } catch (e) {
        set({ error: errorText(e) });
        return false;
      }
      const counted = countGone(accountId, folder, uid, target);
      removed(accountId, folder, uid);
      counted();
      return true;
    },

    destroy: async (accountId, folder, uid) => {
      try {
        await api.deleteEmail(accountId, folder, uid);
      } catch (e) {
        set({ error: errorText(e) });
        return false;
      }
      const counted = countGone(accountId, folder, uid, null);
      removed(accountId, folder, uid);
      counted();
      return true;
    },

    remove: async (accountId, folder, uid) => {
      try {
        await api.deleteEmail(accountId, folder, uid);
      } catch (e) {
        set({ error: errorText(e) });
        return false;
      }
      const counted = countGone(accountId, folder, uid, null);
      const change: Partial<MailState> = {};
      if (listed(accountId, folder)) change.emails = get().emails.filter((e) => e.uid !== uid);
      if (isOpen(accountId, folder, uid)) Object.assign(change, { selectedUid: null, currentEmail: null, loadingEmail: false });
      set(change);
      counted();
      return true;
    },

    loadUnreadExtras: (accountId) => {
      const running = extrasAsking.get(accountId);
      if (running) return running;
      const asking = (async () => {
        let answer: unknown;
        try {
          answer = await api.unreadThreadExtras(accountId);
        } catch {
          return;
        } finally {
          extrasAsking.delete(accountId);
        }
        if (!answer || typeof answer !== "object") return;
        const extras: Record<string, number> = {};
        for (const [k, v] of Object.entries(answer as Record<string, unknown>)) if (typeof v === "number") extras[k] = v;
        const old = get().unreadExtras[accountId];
        if (old && JSON.stringify(old) === JSON.stringify(extras)) return;
        set({ unreadExtras: { ...get().unreadExtras, [accountId]: extras } });
      })();
      extrasAsking.set(accountId, asking);
      return asking;
    },

    reset: () => {
      get().stopAutoSync();
      sentBrought.clear();
      seenChanges.clear();
      selection++;
      opening++;
      syncing = null;
      syncNext = null;
      set(initial());
    },
  };
});

setMessageOpener((accountId, folder, uid) => useMailStore.getState().openMessage(accountId, folder, uid));

/** The unread count shown for a folder: corrected for conversations when counting them. */
export function folderUnread(folder: Folder, extras: Record<string, number> | undefined, conversations: boolean): number {
  const unread = folder.unread ?? 0;
  const extra = conversations ? extras?.[folder.name] : undefined;
  if (extra === undefined) return unread;
  return Math.max(unread > 0 ? 1 : 0, unread - extra);
}
