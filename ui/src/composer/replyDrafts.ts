// Reply drafts: kept on the device and, unless the reply is to encrypted mail, in the
// server's Drafts folder. Saves and discards of one draft run one after the other; a run
// overtaken by a newer one for the same draft skips its command or ignores its answer.
import { create } from "zustand";
import { api } from "../ipc/api";
import type { Scheme } from "./message";

export interface ReplyDraft {
  key: string;
  messageId: string;
  to: string[];
  cc: string[];
  subject: string;
  inReplyTo: string | null;
  references: string[];
  body: string;
  updatedAt: number;
  localOnly?: boolean;
  encrypted?: Scheme | null;
}

export type DraftStatus = "saved" | "local" | "noFolder" | "incomplete" | "failed" | "protected" | "session" | "saving";

interface DraftState {
  byAccount: Record<string, ReplyDraft[]>;
  status: Record<string, Record<string, DraftStatus>>;
  load: (accountId: string) => Promise<void>;
  save: (accountId: string, draft: ReplyDraft) => Promise<DraftStatus | null>;
  discard: (accountId: string, key: string, messageId: string | null) => Promise<boolean>;
}

const tails = new Map<string, Promise<unknown>>();
const runs = new Map<string, number>();

/** Runs `job` after the previous job of the same key; `stale()` tells whether a newer one was queued since. */
function queued<T>(accountId: string, key: string, job: (stale: () => boolean) => Promise<T>): Promise<T> {
  const id = `${accountId}\n${key}`;
  const n = (runs.get(id) ?? 0) + 1;
  runs.set(id, n);
  const stale = () => runs.get(id) !== n;
  const result = (tails.get(id) ?? Promise.resolve()).then(() => job(stale));
  const tail = result.catch(() => undefined);
  tails.set(id, tail);
  void tail.then(() => {
    if (tails.get(id) === tail) {
      tails.delete(id);
      runs.delete(id);
    }
  });
  return result;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

export const useReplyDraftStore = create<DraftState>((set, get) => {
  const setStatus = (accountId: string, key: string, s: DraftStatus | null) =>
    set((st) => {
      const mine = { ...(st.status[accountId] ?? {}) };
      if (s === null) delete mine[key];
      else mine[key] = s;
      return { status: { ...st.status, [accountId]: mine } };
    });
  const drop = (accountId: string, key: string) =>
    set((st) => ({ byAccount: { ...st.byAccount, [accountId]: (st.byAccount[accountId] ?? []).filter((d) => d.key !== key) } }));

  return {
    byAccount: {},
    status: {},

    load: async (accountId) => {
      let answer: unknown;
      try {
        answer = await api.replyDrafts(accountId);
      } catch {
        return;
      }
      if (!Array.isArray(answer)) return;
      const remote = answer as ReplyDraft[];
      const local = get().byAccount[accountId] ?? [];
      const kept = local.filter((l) => !remote.some((r) => r.key === l.key && r.updatedAt >= l.updatedAt));
      const keys = new Set(kept.map((d) => d.key));
      set((st) => ({ byAccount: { ...st.byAccount, [accountId]: [...kept, ...remote.filter((r) => !keys.has(r.key))] } }));
    },

    save: async (accountId, draft) => {
      if (draft.body.trim() === "") {
        await get().discard(accountId, draft.key, draft.messageId || null);
        return null;
      }
      const stored = (get().byAccount[accountId] ?? []).find((d) => d.key === draft.key);
      const protect = draft.localOnly || Boolean(draft.encrypted) || stored?.localOnly || Boolean(stored?.encrypted);
      const saved: ReplyDraft = {
        ...draft,
        updatedAt: nowSeconds(),
        ...(protect ? { localOnly: true, encrypted: draft.encrypted ?? stored?.encrypted ?? null } : {}),
      };
      set((st) => ({
        byAccount: {
          ...st.byAccount,
          [accountId]: [saved, ...(st.byAccount[accountId] ?? []).filter((d) => d.key !== draft.key)],
        },
      }));
      setStatus(accountId, draft.key, "saving");
      return queued(accountId, draft.key, async (stale) => {
        if (stale()) return null;
        try {
          const outcome = (await api.saveReplyDraft(accountId, saved)) as DraftStatus;
          if (stale()) return outcome;
          setStatus(accountId, draft.key, outcome);
          void get().load(accountId);
          return outcome;
        } catch {
          if (!stale()) setStatus(accountId, draft.key, "failed");
          return "failed";
        }
      });
    },

    discard: (accountId, key, messageId) => {
      drop(accountId, key);
      setStatus(accountId, key, null);
      return queued(accountId, key, async (stale) => {
        try {
          await api.discardReplyDraft(accountId, key, messageId);
        } catch {
          return false;
        }
        // A load that ran meanwhile may have brought the draft back from the server.
        if (!stale()) drop(accountId, key);
        return true;
      });
    },
  };
});
