import { create } from "zustand";
import { api } from "../ipc/api";
import { errorText, isAuthFailure } from "../ipc/failures";

/** The account record of the back end; the fields the frame reads are named. */
export interface Account {
  id: string;
  email: string;
  displayName?: string | null;
  color?: string;
  authMethod?: "password" | "oauth";
  provider?: string | null;
  protocol?: "imap" | "pop3";
  [field: string]: unknown;
}

export interface RefusedServer {
  id: string;
  certificate: boolean;
  message: string;
}

export interface AccountState {
  accounts: Account[];
  activeId: string | null;
  loading: boolean;
  error: string | null;
  needsReauth: string[];
  unreachable: string[];
  refused: RefusedServer[];

  load: () => Promise<void>;
  /** The account list read ahead of the root: its first frame is then the mailbox, not the loading icon. */
  knownAhead: (accounts: Account[]) => void;
  setActive: (id: string | null) => void;
  add: (account: Account) => void;
  replace: (account: Account) => void;
  remove: (id: string) => Promise<void>;
  markNeedsReauth: (id: string) => void;
  clearReauth: (id: string) => void;
  setReachable: (id: string, reachable: boolean) => void;
  setRefused: (entry: RefusedServer) => void;
}

const without = (ids: string[], id: string) => ids.filter((x) => x !== id);
const withOnce = (ids: string[], id: string) => (ids.includes(id) ? ids : [...ids, id]);

export const useAccountStore = create<AccountState>((set, get) => ({
  accounts: [],
  activeId: null,
  loading: true,
  error: null,
  needsReauth: [],
  unreachable: [],
  refused: [],

  load: async () => {
    set({ loading: true, error: null });
    try {
      const accounts = ((await api.getAccounts()) ?? []) as Account[];
      set((s) => ({ accounts, activeId: s.activeId ?? accounts[0]?.id ?? null, loading: false }));
    } catch (e) {
      set({ error: errorText(e), loading: false });
    }
  },
  knownAhead: (accounts) => {
    if (accounts.length === 0 || get().accounts.length > 0) return;
    set((s) => ({ accounts, activeId: s.activeId ?? accounts[0].id, loading: false }));
  },
  setActive: (activeId) => set({ activeId }),
  add: (account) =>
    set((s) => ({ accounts: [...s.accounts.filter((a) => a.id !== account.id), account], activeId: account.id })),
  replace: (account) => set((s) => ({ accounts: s.accounts.map((a) => (a.id === account.id ? account : a)) })),
  remove: async (id) => {
    await api.deleteAccount(id);
    set((s) => {
      const accounts = s.accounts.filter((a) => a.id !== id);
      return {
        accounts,
        needsReauth: without(s.needsReauth, id),
        unreachable: without(s.unreachable, id),
        refused: s.refused.filter((r) => r.id !== id),
        activeId: s.activeId === id ? (accounts[0]?.id ?? null) : s.activeId,
      };
    });
  },
  markNeedsReauth: (id) => set((s) => ({ needsReauth: withOnce(s.needsReauth, id) })),
  clearReauth: (id) =>
    set((s) => ({ needsReauth: without(s.needsReauth, id), refused: s.refused.filter((r) => r.id !== id) })),
  setReachable: (id, reachable) =>
    set((s) => ({
      unreachable: reachable ? without(s.unreachable, id) : withOnce(s.unreachable, id),
      refused: s.refused.filter((r) => r.id !== id),
    })),
  setRefused: (entry) => set((s) => ({ refused: [...s.refused.filter((r) => r.id !== entry.id), entry] })),
}));

export function selectActiveAccount(s: Pick<AccountState, "accounts" | "activeId">): Account | null {
  return s.accounts.find((a) => a.id === s.activeId) ?? null;
}

export function isGoogleAccount(a: Account | null | undefined): boolean {
  return a?.authMethod === "oauth" && a?.provider === "google";
}

/**
 * For callers that fetch mail, after a failure: refused credentials in the failure's words
 * mark the account at once; answers whether they did. The back end's record of refused
 * sign-ins may mark it as well, for a server that words its refusal otherwise.
 */
export function noteAuthFailure(accountId: string, reason: unknown): boolean {
  if (isAuthFailure(reason)) {
    useAccountStore.getState().markNeedsReauth(accountId);
    return true;
  }
  void api.accountsNeedingReauth().then(
    (listed) => {
      if (Array.isArray(listed) && listed.includes(accountId)) useAccountStore.getState().markNeedsReauth(accountId);
    },
    () => undefined,
  );
  return false;
}
