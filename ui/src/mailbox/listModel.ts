// From a store's list to the rows shown: grouping, filters, muted placement and counts,
// and what one row says (sender line, subject, accessible name).
import { displaySubject } from "../mail/subject";
import {
  buildGroups,
  categoryCounts,
  categoryOf,
  filterGroups,
  isExpiredAt,
  membersPeople,
  participantsLine,
  placeMuted,
  shownMessages,
  type Category,
  type FilterKind,
  type RowGroup,
} from "./conversations";
import type { MessageSummary, ThreadHead } from "./types";

export interface ListInput<T extends MessageSummary> {
  items: readonly T[];
  unified: boolean;
  showReceipts: boolean;
  /** Conversations on and no server search running. */
  conversations: boolean;
  countConversations: boolean;
  categoriesActive: boolean;
  category: Category | null;
  label: string | null;
  search: string;
  kind: FilterKind;
  muted: ReadonlySet<string>;
  mutedSince: Readonly<Record<string, number>>;
  nowSeconds: number;
  accountPart: (m: T) => string;
  own: (m: T) => string | number;
}

export interface ListRows<T extends MessageSummary> {
  all: RowGroup<T>[];
  rows: RowGroup<T>[];
  expired: T[];
  kind: FilterKind;
  counts: Record<Category, number>;
}

export function groupsOf<T extends MessageSummary>(i: ListInput<T>): RowGroup<T>[] {
  return buildGroups(shownMessages(i.items, i.showReceipts), i.conversations, i.accountPart, i.own);
}

export function rowsOf<T extends MessageSummary>(i: ListInput<T>, all: RowGroup<T>[]): ListRows<T> {
  const counts = categoryCounts(all, i.conversations, i.countConversations);
  const f = filterGroups(all, {
    categoriesActive: i.categoriesActive,
    category: i.category,
    label: i.label,
    search: i.search,
    kind: i.kind,
    nowSeconds: i.nowSeconds,
  });
  let rows = f.groups;
  const placing = i.unified ? i.conversations : true;
  if (placing && i.muted.size > 0) {
    let threadOf: ((head: T) => readonly T[]) | undefined;
    if (!i.unified && !i.conversations) {
      const byThread = new Map<string, T[]>();
      for (const g of all) {
        const id = g.head.threadId;
        if (!id) continue;
        if (!byThread.has(id)) byThread.set(id, []);
        byThread.get(id)!.push(g.head);
      }
      threadOf = (head) => byThread.get(head.threadId as string) ?? [head];
    }
    rows = placeMuted(rows, i.muted, i.mutedSince, threadOf);
  }
  return { all, rows, expired: f.expired, kind: f.kind, counts };
}

/** The whole derivation in one call (the benchmark's subject). */
export function computeRows<T extends MessageSummary>(i: ListInput<T>): ListRows<T> {
  return rowsOf(i, groupsOf(i));
}

export interface RowTexts {
  me: string;
  unknownSender: string;
  noSubject: string;
  row: {
    unread: string;
    flagged: string;
    isReply: string;
    isForward: string;
    noSubject: string;
    attachment: string;
    important: string;
    replied: string;
    forwarded: string;
  };
  expired: string;
}

export interface RowView {
  latest: MessageSummary;
  sender: string;
  subject: string;
  subjectKind: "reply" | "forward" | null;
  time: number | null;
  important: boolean;
  expired: boolean;
  attachment: boolean;
  label: string;
}

export function rowView(
  g: RowGroup,
  head: ThreadHead | undefined,
  own: ReadonlySet<string>,
  t: RowTexts,
  listTime: (seconds: number | null | undefined) => string,
  shownAddress: (addr: string) => string,
  nowSeconds: number,
): RowView {
  const latest = head && (head.latest.receivedAt ?? 0) > (g.head.receivedAt ?? 0) ? head.latest : g.head;
  const people = head && head.participants.length > 0 ? head.participants : membersPeople(g.members);
  const participants = g.members.length > 1 || head ? participantsLine(people, own, t.me) : null;
  const sender =
    participants || (latest.fromName ?? "").trim() || (latest.fromAddr ? shownAddress(latest.fromAddr) : "") || t.unknownSender;
  const ds = displaySubject(g.head.subject ?? latest.subject);
  const important = latest.priority === "high" && categoryOf(g.head) === "primary";
  const expired = g.members.some((m) => isExpiredAt(m, nowSeconds));
  const attach = g.members.some((m) => m.hasAttachments);
  const answered = g.members.some((m) => m.answered);
  const forwarded = g.members.some((m) => m.forwarded);
  const flagged = g.members.some((m) => m.flagged);
  const subjectWords = [ds.kind === "reply" ? t.row.isReply : ds.kind === "forward" ? t.row.isForward : null, ds.text || t.row.noSubject]
    .filter(Boolean)
    .join(" : ");
  const parts = [
    g.unread ? t.row.unread : null,
    flagged ? t.row.flagged : null,
    sender,
    subjectWords,
    listTime(latest.receivedAt),
    attach ? t.row.attachment : null,
    important ? t.row.important : null,
    answered ? t.row.replied : null,
    forwarded ? t.row.forwarded : null,
    expired ? t.expired : null,
  ].filter((p): p is string => Boolean(p));
  return {
    latest,
    sender,
    subject: ds.text || t.noSubject,
    subjectKind: ds.kind,
    time: latest.receivedAt ?? null,
    important,
    expired,
    attachment: attach,
    label: parts.join(", "),
  };
}
