// The list's derivation (grouping, the four filters, muted placement, category counts)
// against one sort by time and one Map group-by of the same rows, at two list sizes; and
// the one-character quick filter against one includes pass over pre-lowered strings.
import { bench, describe } from "vitest";
import { filterGroups, mutedSet, type RowGroup } from "../src/mailbox/conversations";
import { computeRows, type ListInput } from "../src/mailbox/listModel";
import type { MessageSummary } from "../src/mailbox/types";

const CATEGORIES = ["primary", "newsletters", "promotions", "notifications"];
const NOW = 1_800_000_000;

/** Deterministic summaries: conversations of 1 to 50 messages, newest first. */
function summaries(count: number): { list: MessageSummary[]; muted: string[]; since: Record<string, number> } {
  let seed = 42;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const list: MessageSummary[] = [];
  const muted: string[] = [];
  const since: Record<string, number> = {};
  let thread = 0;
  while (list.length < count) {
    const size = Math.min(count - list.length, 1 + Math.floor(rand() ** 3 * 50));
    const root = `<root${thread}@bench.example>`;
    const refs: string[] = [];
    for (let i = 0; i < size; i++) {
      const id = i === 0 ? root : `<m${thread}.${i}@bench.example>`;
      list.push({
        uid: list.length + 1,
        seen: rand() > 0.3,
        flagged: rand() > 0.95,
        fromName: `Sender ${Math.floor(rand() * 500)}`,
        fromAddr: `sender${Math.floor(rand() * 500)}@mail.example`,
        subject: `Subject of conversation ${thread}`,
        snippet: `Some words of the body of message ${i} in conversation ${thread}, about nothing much.`,
        receivedAt: NOW - Math.floor(rand() * 90 * 86400),
        messageId: id,
        inReplyTo: refs.at(-1) ?? null,
        references: [...refs],
        threadId: size > 1 ? `t${thread}` : null,
        threadSize: size,
        category: CATEGORIES[Math.floor(rand() * 4)],
        labels: rand() > 0.9 ? ["work"] : [],
        expires: rand() > 0.97 ? NOW - 100 : null,
      });
      refs.push(id);
    }
    if (muted.length < count / 30 && rand() > 0.8) {
      muted.push(root);
      since[root.slice(1, -1)] = NOW - Math.floor(rand() * 60 * 86400);
    }
    thread++;
  }
  list.sort((a, b) => (b.receivedAt ?? 0) - (a.receivedAt ?? 0));
  return { list, muted, since };
}

function input(list: MessageSummary[], muted: string[], since: Record<string, number>): ListInput<MessageSummary> {
  return {
    items: list,
    unified: false,
    showReceipts: false,
    conversations: true,
    countConversations: true,
    categoriesActive: true,
    category: "primary",
    label: null,
    search: "",
    kind: "unread",
    muted: mutedSet(muted),
    mutedSince: since,
    nowSeconds: NOW,
    accountPart: () => "",
    own: (m) => m.uid,
  };
}

const opts = { time: 400, warmupIterations: 5 };

for (const size of [2000, 10_000]) {
  const { list, muted, since } = summaries(size);
  // The view keeps the mute set while the preference stands, as here.
  const kept = input(list, muted, since);
  describe(`${size} summaries`, () => {
    bench("list derivation (groups, filters, muted, counts)", () => {
      computeRows({ ...kept, kind: kept.kind });
    }, opts);
    bench("the same with the mute set new (first pass: every reference looked at)", () => {
      computeRows(input(list, muted, since));
    }, opts);
    bench("anchor: one sort by receivedAt and one Map group-by", () => {
      const sorted = [...list].sort((a, b) => (b.receivedAt ?? 0) - (a.receivedAt ?? 0));
      const groups = new Map<string, MessageSummary[]>();
      for (const m of sorted) {
        const k = m.threadId ?? String(m.uid);
        const g = groups.get(k);
        if (g) g.push(m);
        else groups.set(k, [m]);
      }
    }, opts);
  });
}

{
  const { list } = summaries(2000);
  const groups: RowGroup[] = list.map((m) => ({ head: m, members: [m], unread: !m.seen, size: 0 }));
  const lowered = list.map((m) => `${m.subject}\n${m.fromName}\n${m.fromAddr}\n${m.snippet}`.toLowerCase());
  const quick = { categoriesActive: false, category: null, label: null, search: "q", kind: "all" as const, nowSeconds: NOW };
  filterGroups(groups, quick);
  describe("quick filter, 2000 rows", () => {
    bench("one-character filter", () => {
      filterGroups(groups, quick);
    }, opts);
    bench("anchor: one includes pass over pre-lowered strings", () => {
      let n = 0;
      for (const s of lowered) if (s.includes("q")) n++;
      if (n < 0) throw new Error("unreachable");
    }, opts);
  });
}
