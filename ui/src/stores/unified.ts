// The inbox of every account in one list. A pass runs all accounts at once and never fails
// as a whole: an account whose step fails contributes nothing.
import { create } from "zustand";
import { api } from "../ipc/api";
import { unifiedAccountColour } from "../mail/badges";
import type { Account } from "./accounts";
import { noteAuthFailure } from "./accounts";
// The two stores call each other only inside operations, so the import cycle is harmless.
import { openInReader } from "./messageOpener";
import { unifiedKey, type Folder, type MessageSummary, type UnifiedItem } from "../mailbox/types";

export interface UnifiedState {
  items: UnifiedItem[];
  foldersByAccount: Record<string, Folder[]>;
  loading: boolean;
  refreshing: boolean;
  loadingMore: boolean;
  moreFailed: boolean;
  error: string | null;
  lastSyncedAt: number | null;
  selectedKey: string | null;
  page: number;
  hasMore: boolean;

  load: (accounts: Account[]) => Promise<void>;
  silentReload: (accounts: Account[]) => Promise<void>;
  loadMore: (accounts: Account[]) => Promise<void>;
  open: (item: UnifiedItem) => Promise<void>;
  forget: (key: string) => void;
  toggleFlag: (item: UnifiedItem) => Promise<void>;
  markSeenLocal: (key: string) => void;
  setSeen: (accountId: string, folder: string, uid: number, seen: boolean) => void;
  setFlag: (accountId: string, folder: string, uid: number, flagged: boolean) => void;
  reset: () => void;
}

const initial = () => ({
  items: [] as UnifiedItem[],
  foldersByAccount: {} as Record<string, Folder[]>,
  loading: false,
  refreshing: false,
  loadingMore: false,
  moreFailed: false,
  error: null as string | null,
  lastSyncedAt: null as number | null,
  selectedKey: null as string | null,
  page: 0,
  hasMore: true,
});

// Keys read on this page: an item stays read even while the server's page still says unread.
const seenKeys = new Set<string>();
// Guards load and loadMore against answers of an older pass.
let guard = 0;


function inboxOf(folders: Folder[]): string | null {
  return (folders.find((f) => f.role === "inbox") ?? folders[0])?.name ?? null;
}

export function sortItems(items: UnifiedItem[]): UnifiedItem[] {
  return [...items].sort((a, b) => (b.receivedAt ?? 0) - (a.receivedAt ?? 0));
}

function toItems(account: Account, folder: string, rows: MessageSummary[]): UnifiedItem[] {
  const color = unifiedAccountColour(account);
  return rows.map((r) => {
    const key = unifiedKey(account.id, folder, r.uid);
    return { ...r, folder, accountId: account.id, accountEmail: account.email, accountColor: color, key, seen: r.seen || seenKeys.has(key) };
  });
}

const array = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

async function cachePass(accounts: Account[]) {
  const folders: Record<string, Folder[]> = {};
  const parts = await Promise.all(
    accounts.map(async (a) => {
      try {
        const list = array<Folder>(await api.cachedFolders(a.id));
        const inbox = inboxOf(list);
        if (!inbox) return [];
        folders[a.id] = list;
        return toItems(a, inbox, array<MessageSummary>(await api.cachedEmails(a.id, inbox, 0)));
      } catch {
        return [];
      }
    }),
  );
  return { items: sortItems(parts.flat()), folders };
}

async function serverPass(accounts: Account[], page: number, known: Record<string, Folder[]>) {
  const folders: Record<string, Folder[]> = { ...known };
  let full = false;
  const parts = await Promise.all(
    accounts.map(async (a) => {
      try {
        let list = folders[a.id];
        if (!list) {
          list = array<Folder>(await api.fetchFolders(a.id));
          folders[a.id] = list;
        }
        const inbox = inboxOf(list);
        if (!inbox) return [];
        const rows = array<MessageSummary>(await api.fetchEmails(a.id, inbox, page));
        if (rows.length > 0) full = true;
        return toItems(a, inbox, rows);
      } catch (e) {
        noteAuthFailure(a.id, e);
        return [];
      }
    }),
  );
  return { items: sortItems(parts.flat()), folders, full };
}

export const useUnifiedStore = create<UnifiedState>((set, get) => {
  const patch = (key: string, change: Partial<UnifiedItem>) =>
    set({ items: get().items.map((i) => (i.key === key ? { ...i, ...change } : i)) });
  return {
    ...initial(),

    load: async (accounts) => {
      const n = ++guard;
      set({ loading: true, refreshing: false, error: null, page: 0, hasMore: true, loadingMore: false, moreFailed: false });
      const cached = await cachePass(accounts);
      if (n !== guard) return;
      if (cached.items.length > 0) set({ items: cached.items, foldersByAccount: cached.folders, loading: false, refreshing: true });
      const server = await serverPass(accounts, 0, cached.folders);
      if (n !== guard) return;
      set({
        items: server.items,
        foldersByAccount: server.folders,
        loading: false,
        refreshing: false,
        lastSyncedAt: Date.now(),
        page: 0,
        hasMore: server.full,
      });
    },

    silentReload: async (accounts) => {
      const n = guard;
      const server = await serverPass(accounts, 0, {});
      if (n !== guard) return;
      const fresh = new Set(server.items.map((i) => i.key));
      const merged = sortItems([...server.items, ...get().items.filter((i) => !fresh.has(i.key))]);
      set({ items: merged, foldersByAccount: server.folders, lastSyncedAt: Date.now() });
    },

    loadMore: async (accounts) => {
      const s = get();
      if (s.loading || s.refreshing || s.loadingMore || !s.hasMore) return;
      const n = guard;
      const next = s.page + 1;
      set({ loadingMore: true });
      try {
        const server = await serverPass(accounts, next, s.foldersByAccount);
        if (n !== guard) return;
        const known = new Set(get().items.map((i) => i.key));
        const items = sortItems([...get().items, ...server.items.filter((i) => !known.has(i.key))]);
        set({ items, page: next, hasMore: server.full, loadingMore: false, moreFailed: false });
      } catch {
        if (n === guard) set({ loadingMore: false, moreFailed: true });
      }
    },

    open: (item) => {
      set({ selectedKey: item.key });
      if (!item.seen) get().markSeenLocal(item.key);
      return openInReader(item.accountId, item.folder, item.uid);
    },

    forget: (key) =>
      set((s) => ({ items: s.items.filter((i) => i.key !== key), selectedKey: s.selectedKey === key ? null : s.selectedKey })),

    toggleFlag: async (item) => {
      const old = get().items.find((i) => i.key === item.key)?.flagged ?? item.flagged;
      patch(item.key, { flagged: !old });
      try {
        await api.markFlagged(item.accountId, item.folder, item.uid, !old);
      } catch {
        patch(item.key, { flagged: old });
      }
    },

    markSeenLocal: (key) => {
      seenKeys.add(key);
      patch(key, { seen: true });
    },

    setSeen: (accountId, folder, uid, seen) => {
      const key = unifiedKey(accountId, folder, uid);
      if (seen) seenKeys.add(key);
      else seenKeys.delete(key);
      if (get().items.some((i) => i.key === key)) patch(key, { seen });
    },

    setFlag: (accountId, folder, uid, flagged) => {
      const key = unifiedKey(accountId, folder, uid);
      if (get().items.some((i) => i.key === key)) patch(key, { flagged });
    },

    reset: () => {
      guard++;
      seenKeys.clear();
      set(initial());
    },
  };
});
