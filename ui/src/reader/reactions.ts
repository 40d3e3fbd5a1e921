// Emoji reactions to messages: one store for the application, and the groups a summary shows.
import { create } from "zustand";
import { api } from "../ipc/api";

export const QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🙏"] as const;

export interface ReactionRecord {
  target: string;
  emoji: string[];
  fromAddr: string;
  fromName?: string | null;
  at: number;
}

export interface ReactionPerson {
  name: string;
  addr: string;
  me: boolean;
}

export interface ReactionGroup {
  emoji: string;
  people: ReactionPerson[];
  mine: boolean;
}

/** A Message-ID as reactions are filed under: trimmed, one pair of angle brackets removed. */
export function normaliseId(id: string | null | undefined): string {
  return (id ?? "").trim().replace(/^</, "").replace(/>$/, "").trim();
}

export const reactionKey = (accountId: string, messageId: string) => `${accountId}:${normaliseId(messageId)}`;

interface ReactionState {
  byMessage: Record<string, ReactionRecord[]>;
  load: (accountId: string, messageIds: string[]) => Promise<void>;
  react: (accountId: string, folder: string, uid: number, messageId: string, emoji: string) => Promise<void>;
  reset: () => void;
}

/** A message's reactions asked for this recently are not asked again (the body and its conversation both ask). */
export const REACTIONS_FRESH_MS = 5_000;
// When each message's reactions were last asked for, by reaction key.
const asked = new Map<string, number>();

export const useReactionStore = create<ReactionState>((set, get) => ({
  byMessage: {},
  load: async (accountId, messageIds) => {
    const now = Date.now();
    const ids = [...new Set(messageIds.map(normaliseId).filter((id) => id !== ""))].filter((id) => {
      const at = asked.get(reactionKey(accountId, id));
      return at === undefined || now - at >= REACTIONS_FRESH_MS;
    });
    if (ids.length === 0) return;
    for (const id of ids) asked.set(reactionKey(accountId, id), now);
    let records: ReactionRecord[];
    try {
      records = ((await api.messageReactions(accountId, ids)) as ReactionRecord[] | null) ?? [];
    } catch {
      for (const id of ids) asked.delete(reactionKey(accountId, id));
      return;
    }
    const next = { ...get().byMessage };
    for (const id of ids) next[reactionKey(accountId, id)] = records.filter((r) => normaliseId(r.target) === id);
    set({ byMessage: next });
  },
  react: async (accountId, folder, uid, messageId, emoji) => {
    const records = ((await api.sendReaction(accountId, folder, uid, emoji)) as ReactionRecord[] | null) ?? [];
    set({ byMessage: { ...get().byMessage, [reactionKey(accountId, messageId)]: records } });
  },
  reset: () => {
    asked.clear();
    set({ byMessage: {} });
  },
}));

/** The emoji groups of a message: the most people first, and me first within a group. */
export function reactionGroups(records: ReactionRecord[], myAddress: string): ReactionGroup[] {
  const me = myAddress.trim().toLowerCase();
  const groups: ReactionGroup[] = [];
  for (const r of [...records].sort((a, b) => a.at - b.at)) {
    const person = { name: r.fromName?.trim() || (r.fromAddr ?? "").split("@")[0], addr: r.fromAddr, me: (r.fromAddr ?? "").trim().toLowerCase() === me };
    for (const emoji of r.emoji) {
      let g = groups.find((x) => x.emoji === emoji);
      if (!g) groups.push((g = { emoji, people: [], mine: false }));
      if (person.me) {
        g.people.unshift(person);
        g.mine = true;
      } else g.people.push(person);
    }
  }
  return groups.map((g, i) => ({ g, i })).sort((a, b) => b.g.people.length - a.g.people.length || a.i - b.i).map(({ g }) => g);
}

export function groupText(g: ReactionGroup, t: { you: string; more: (n: number) => string }, max = 3): string {
  const names = g.people.slice(0, max).map((p) => (p.me ? t.you : p.name));
  const rest = g.people.length - names.length;
  return `${g.emoji} ${names.join(", ")}${rest > 0 ? t.more(rest) : ""}`;
}
