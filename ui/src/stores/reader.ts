// The reader's state around the open message: its conversation members and the action
// scope, the folder list of a foreign account, and the star overrides. Late answers of an
// older message are dropped by counters.
import { create } from "zustand";
import { api } from "../ipc/api";
import type { Folder } from "../mailbox/types";
import { unreadToMark, type Ref, type ThreadMember } from "../reader/readerModel";
import { useMailStore } from "./mail";
import { useUnifiedStore } from "./unified";

export type Scope = "thread" | "message";

export interface ReaderState {
  threadKey: string | null;
  members: ThreadMember[];
  scope: Scope;
  foreignAccountId: string | null;
  foreignFolders: Folder[];
  /** Star states set by the reader until the lists reload, by account, folder and uid. */
  flagOverrides: Record<string, boolean>;
  /** Conversations already marked read on opening, by account and thread. */
  markedThreads: Record<string, true>;
  /** Mounted conversation views: Reply goes to the inline reply box only while one is shown. */
  conversationViews: number;

  /** `rev`: the mail store's `threadsRev`; a new one reads the same conversation again. */
  loadThread: (accountId: string, threadId: string | null, rev?: number) => Promise<void>;
  loadForeignFolders: (accountId: string | null) => Promise<void>;
  setScope: (scope: Scope) => void;
  setOverrides: (accountId: string, folder: string, uids: number[], flagged: boolean) => void;
  markThreadOnce: (accountId: string, threadId: string) => Promise<void>;
  conversationMounted: () => () => void;
  reset: () => void;
}

let threadLoads = 0;
let threadRev = 0;
let folderLoads = 0;

export const overrideKey = (accountId: string, folder: string, uid: number) => `${accountId}\0${folder}\0${uid}`;

/** Marks several messages read or unread one by one; failures are skipped. Answers the successes. */
export async function markSeveral(accountId: string, refs: readonly Ref[], read: boolean): Promise<number> {
  const done: Ref[] = [];
  for (const r of refs) {
    try {
      await api.markRead(accountId, r.folder, r.uid, read);
      done.push(r);
    } catch {
      // One refused mark does not stop the others.
    }
  }
  if (done.length === 0) return 0;
  useMailStore.getState().noteSeen(accountId, done, read);
  const mail = useMailStore.getState();
  const open = mail.currentEmail;
  if (open && mail.currentAccountId === accountId && done.some((r) => r.folder === mail.openFolder && r.uid === open.uid))
    useMailStore.setState({ currentEmail: { ...open, seen: read } });
  for (const r of done) useUnifiedStore.getState().setSeen(accountId, r.folder, r.uid, read);
  useReaderStore.setState((s) => ({
    members: s.members.map((m) => (done.some((r) => r.folder === m.folder && r.uid === m.uid) ? { ...m, seen: read } : m)),
  }));
  return done.length;
}

const initial = () => ({
  threadKey: null as string | null,
  members: [] as ThreadMember[],
  scope: "thread" as Scope,
  foreignAccountId: null as string | null,
  foreignFolders: [] as Folder[],
  flagOverrides: {} as Record<string, boolean>,
  markedThreads: {} as Record<string, true>,
  conversationViews: 0,
});

export const useReaderStore = create<ReaderState>((set, get) => ({
  ...initial(),

  loadThread: async (accountId, threadId, rev = 0) => {
    const key = threadId ? `${accountId}\0${threadId}` : null;
    const again = key === get().threadKey;
    if (again && rev === threadRev) return;
    threadRev = rev;
    const n = ++threadLoads;
    // Read again: the members and the chosen scope stay until the answer.
    if (!again) set({ threadKey: key, members: [], scope: "thread" });
    if (!threadId) return;
    let members: ThreadMember[] = [];
    try {
      const answer = await api.threadMessages(accountId, threadId);
      members = Array.isArray(answer) ? (answer as ThreadMember[]) : [];
    } catch {
      // Without the members the scope is the open message alone.
    }
    if (n === threadLoads) set({ members });
  },

  loadForeignFolders: async (accountId) => {
    const n = ++folderLoads;
    if (accountId === null) {
      set({ foreignAccountId: null, foreignFolders: [] });
      return;
    }
    if (get().foreignAccountId === accountId) return;
    set({ foreignAccountId: accountId, foreignFolders: [] });
    let folders: Folder[] = [];
    try {
      const answer = await api.fetchFolders(accountId);
      folders = Array.isArray(answer) ? (answer as Folder[]) : [];
    } catch {
      // No folder list: no archive, spam or trash actions for that account.
    }
    if (n === folderLoads) set({ foreignFolders: folders });
  },

  setScope: (scope) => set({ scope }),

  setOverrides: (accountId, folder, uids, flagged) => {
    const next = { ...get().flagOverrides };
    for (const uid of uids) next[overrideKey(accountId, folder, uid)] = flagged;
    set({ flagOverrides: next });
  },

  markThreadOnce: async (accountId, threadId) => {
    const key = `${accountId}\0${threadId}`;
    if (get().markedThreads[key]) return;
    set({ markedThreads: { ...get().markedThreads, [key]: true } });
    const refs = unreadToMark(get().members);
    if (refs.length > 0) await markSeveral(accountId, refs, true);
  },

  conversationMounted: () => {
    set({ conversationViews: get().conversationViews + 1 });
    let done = false;
    return () => {
      if (done) return;
      done = true;
      set({ conversationViews: Math.max(0, get().conversationViews - 1) });
    };
  },

  reset: () => {
    threadLoads++;
    threadRev = 0;
    folderLoads++;
    set(initial());
  },
}));
