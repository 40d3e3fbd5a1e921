// The conversation as bubbles: which side each message sits on, which ones open, how long
// runs of read messages fold, and which repeated signatures fold.
import type { Folder } from "../mailbox/types";

export interface ThreadRow {
  uid: number;
  folder: string;
  messageId?: string | null;
  fromName?: string | null;
  fromAddr?: string | null;
  snippet?: string | null;
  receivedAt?: number | null;
  seen?: boolean;
  flagged?: boolean;
  hasAttachments?: boolean;
  kind?: string | null;
  copies?: { folder: string; uid: number }[] | null;
  tzOffset?: number | null;
}

export interface ThreadPage {
  messages: ThreadRow[];
  earlier: number;
}

export interface Bubble {
  message: ThreadRow;
  side: "me" | "them";
  current: boolean;
  autoreply: boolean;
  position: number;
  expanded: boolean;
}

export interface Ref {
  folder: string;
  uid: number;
}

export const bareId = (id: string | null | undefined) => (id ?? "").replace(/[<>]/g, "").trim();

export const copiesOf = (r: ThreadRow): Ref[] => (r.copies && r.copies.length > 0 ? r.copies : [{ folder: r.folder, uid: r.uid }]);

/** Whether a row is the message at this folder and uid, in any of its copies. */
export function isMessage(r: ThreadRow, ref: Ref): boolean {
  return (r.folder === ref.folder && r.uid === ref.uid) || copiesOf(r).some((c) => c.folder === ref.folder && c.uid === ref.uid);
}

export const refKey = (r: Ref) => `${r.folder}\0${r.uid}`;

/** The element id of a bubble, safe as an id and a fragment. */
export function bubbleId(r: Ref): string {
  return `bulle-${r.folder}-${r.uid}`.replace(/[^A-Za-z0-9_-]/g, "_");
}

export interface BubbleContext {
  open: Ref;
  earlier: number;
  ownAddresses: string[];
  folders: Folder[];
}

export interface BubbleSet {
  bubbles: Bubble[];
  total: number;
  /** Rows kept only in Drafts: drafts, not bubbles. */
  drafts: ThreadRow[];
}

export function buildBubbles(rows: ThreadRow[], c: BubbleContext): BubbleSet {
  const own = new Set(c.ownAddresses.map((a) => a.trim().toLowerCase()).filter(Boolean));
  const draftFolders = new Set(c.folders.filter((f) => f.role === "drafts").map((f) => f.name));
  const sentFolders = new Set(c.folders.filter((f) => f.role === "sent").map((f) => f.name));
  const sentKnown = c.folders.length > 0;
  const drafts: ThreadRow[] = [];
  const kept: ThreadRow[] = [];
  for (const r of rows) {
    const current = isMessage(r, c.open);
    if (!current && draftFolders.size > 0 && copiesOf(r).every((x) => draftFolders.has(x.folder))) drafts.push(r);
    else kept.push(r);
  }
  const isAuto = (r: ThreadRow) => r.kind === "autoreply" && !isMessage(r, c.open);
  let lastPlain = -1;
  kept.forEach((r, i) => {
    if (!isAuto(r)) lastPlain = i;
  });
  let position = c.earlier;
  const bubbles = kept.map((r, i): Bubble => {
    const current = isMessage(r, c.open);
    const autoreply = isAuto(r);
    const mine = own.has((r.fromAddr ?? "").trim().toLowerCase());
    const inSent = copiesOf(r).some((x) => sentFolders.has(x.folder) || draftFolders.has(x.folder));
    return {
      message: r,
      side: mine && (!sentKnown || inSent) ? "me" : "them",
      current,
      autoreply,
      position: autoreply ? 0 : ++position,
      expanded: !autoreply && (current || i === lastPlain || r.seen === false),
    };
  });
  return { bubbles, total: c.earlier + bubbles.filter((b) => !b.autoreply).length, drafts };
}

export interface OpenChoices {
  opened: ReadonlySet<string>;
  closed: ReadonlySet<string>;
}

export function isOpen(b: Bubble, u: OpenChoices): boolean {
  if (b.current) return true;
  const k = refKey(b.message);
  if (u.closed.has(k)) return false;
  return b.expanded || u.opened.has(k);
}

export type FoldItem = { kind: "bubble"; bubble: Bubble } | { kind: "fold"; count: number };

/**
 * Long runs of closed bubbles between open ones become one fold item; the first bubble of the
 * conversation and the last two of each run stay visible, and a fold hides at least four.
 */
export function foldBubbles(bubbles: Bubble[], open: (b: Bubble) => boolean, showAll: boolean): FoldItem[] {
  const items: FoldItem[] = [];
  if (showAll) return bubbles.map((bubble) => ({ kind: "bubble", bubble }));
  const lastOpen = bubbles.map(open).lastIndexOf(true);
  let run: Bubble[] = [];
  let beforeFirstOpen = true;
  const flush = () => {
    let rest = run;
    if (beforeFirstOpen && rest.length > 0) {
      items.push({ kind: "bubble", bubble: rest[0] });
      rest = rest.slice(1);
    }
    const hidden = rest.length - 2;
    if (hidden >= 4) {
      items.push({ kind: "fold", count: hidden });
      rest = rest.slice(hidden);
    }
    for (const bubble of rest) items.push({ kind: "bubble", bubble });
    run = [];
  };
  bubbles.forEach((b, i) => {
    if (open(b)) {
      flush();
      beforeFirstOpen = false;
      items.push({ kind: "bubble", bubble: b });
    } else if (i > lastOpen) items.push({ kind: "bubble", bubble: b });
    else run.push(b);
  });
  return items;
}

/** A signature as compared across messages: case, spacing and dash lines aside. */
export function normaliseSignature(text: string): string {
  return text
    .normalize("NFC")
    .toLowerCase()
    .replace(/[\s\u200b]+/g, " ")
    .replace(/^[\s\-\u2013\u2014_]+|[\s\-\u2013\u2014_]+$/g, "");
}

/** Fold states by bubble key: a signature already seen in a later bubble folds. */
export function signatureFolds(keys: string[], signatures: Readonly<Record<string, string | null | undefined>>): Record<string, "open" | "closed"> {
  const out: Record<string, "open" | "closed"> = {};
  if (keys.length < 2) return out;
  const seen = new Set<string>();
  for (let i = keys.length - 1; i >= 0; i--) {
    const raw = signatures[keys[i]];
    const sig = raw ? normaliseSignature(raw) : "";
    if (sig !== "" && seen.has(sig)) out[keys[i]] = "closed";
    else {
      out[keys[i]] = "open";
      if (sig !== "") seen.add(sig);
    }
  }
  return out;
}

/** The neighbour of the open message, one step later or earlier. */
export function stepTarget(rows: ThreadRow[], open: Ref, step: 1 | -1): ThreadRow | null {
  const at = rows.findIndex((r) => isMessage(r, open));
  if (at < 0) return null;
  return rows[at + step] ?? null;
}
