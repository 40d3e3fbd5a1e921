// Conversations only partly listed get their newest message and people from the back end.
import { useEffect, useState } from "react";
import { api } from "../ipc/api";
import type { RowGroup } from "./conversations";
import type { MessageSummary, ThreadHead } from "./types";

export const headKey = (accountId: string, threadId: string) => `${accountId}\0${threadId}`;

/** The (account, thread ids) to ask for: groups whose conversation is bigger than what is listed. */
export function wantedHeads<T extends MessageSummary>(groups: readonly RowGroup<T>[], accountOf: (m: T) => string): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const g of groups) {
    const id = g.head.threadId;
    if (!id || g.size <= g.members.length) continue;
    const acc = accountOf(g.head);
    if (!out.has(acc)) out.set(acc, []);
    const ids = out.get(acc)!;
    if (!ids.includes(id)) ids.push(id);
  }
  return out;
}

export function useThreadHeads<T extends MessageSummary>(
  groups: readonly RowGroup<T>[],
  enabled: boolean,
  accountOf: (m: T) => string,
  list: unknown,
): Record<string, ThreadHead> {
  const [heads, setHeads] = useState<Record<string, ThreadHead>>({});
  const wanted = enabled ? wantedHeads(groups, accountOf) : new Map<string, string[]>();
  const key = JSON.stringify([...wanted.entries()].sort());
  useEffect(() => {
    if (key === "[]") return;
    let live = true;
    const entries = JSON.parse(key) as [string, string[]][];
    void (async () => {
      for (const [accountId, threadIds] of entries) {
        let answer: unknown;
        try {
          answer = await api.threadHeads(accountId, threadIds);
        } catch {
          continue;
        }
        if (!live) return;
        if (!answer || typeof answer !== "object") continue;
        const add: Record<string, ThreadHead> = {};
        for (const [id, head] of Object.entries(answer as Record<string, ThreadHead>))
          if (head && head.latest) add[headKey(accountId, id)] = head;
        setHeads((h) => ({ ...h, ...add }));
      }
    })();
    return () => {
      live = false;
    };
  }, [key, list]);
  return heads;
}
