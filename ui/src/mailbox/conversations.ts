// The list's rules on summaries: grouping into conversations, the filters, where muted
// conversations sit, the counts, and the conversation helpers the reader shares.
import { mailboxDisplayName } from "../mail/mailboxName";
import { normalizeMessageId } from "../stores/prefsModel";
import type { Account } from "../stores/accounts";
import { noteKey, type Folder, type MessageSummary, type SearchHit } from "./types";

export const CATEGORIES = ["primary", "newsletters", "promotions", "notifications"] as const;
export type Category = (typeof CATEGORIES)[number];

export interface RowGroup<T extends MessageSummary = MessageSummary> {
  head: T;
  members: T[];
  unread: boolean;
  size: number;
}

export type FilterKind = "all" | "unread" | "expired";

/** The message's own key in its list: its uid in a folder list, its unified key otherwise. */
export type OwnKey<T> = (m: T) => string | number;

export function groupKey(m: MessageSummary, accountPart: string, own: string | number): string {
  return m.threadId ? `t:${accountPart}\0${m.threadId}` : `m:${accountPart}\0${own}`;
}

/** Automatic mail is no row, except receipts while they are asked for. */
export function shownMessages<T extends MessageSummary>(list: readonly T[], showReceipts: boolean): T[] {
  return list.filter((m) => !m.kind || (m.kind === "receipt" && showReceipts));
}

export function buildGroups<T extends MessageSummary>(
  list: readonly T[],
  conversations: boolean,
  accountPart: (m: T) => string,
  own: OwnKey<T>,
): RowGroup<T>[] {
  if (!conversations) return list.map((m) => ({ head: m, members: [m], unread: !m.seen, size: 0 }));
  // Keyed as groupKey says, without building the key strings: per account part, threads and
  // single messages apart.
  const byPart = new Map<string, { threads: Map<string, RowGroup<T>>; singles: Map<string | number, RowGroup<T>> }>();
  const out: RowGroup<T>[] = [];
  for (const m of list) {
    const part = accountPart(m);
    let maps = byPart.get(part);
    if (!maps) byPart.set(part, (maps = { threads: new Map(), singles: new Map() }));
    const thread = m.threadId;
    const g = thread ? maps.threads.get(thread) : maps.singles.get(own(m));
    if (g) {
      g.members.push(m);
      if (!m.seen) g.unread = true;
    } else {
      const group: RowGroup<T> = { head: m, members: [m], unread: !m.seen, size: m.threadSize ?? 0 };
      if (thread) maps.threads.set(thread, group);
      else maps.singles.set(own(m), group);
      out.push(group);
    }
  }
  return out;
}

export function categoryOf(m: MessageSummary): Category {
  switch (m.category) {
    case "newsletters":
    case "promotions":
    case "notifications":
      return m.category;
    default:
      return "primary";
  }
}

export function groupCategory(g: RowGroup): Category {
  if (g.members.length === 0) return "primary";
  for (const m of g.members) if (categoryOf(m) === "primary") return "primary";
  return categoryOf(g.members[0]);
}

export function isExpiredAt(m: MessageSummary, nowSeconds: number): boolean {
  return m.expires !== null && m.expires !== undefined && m.expires > 0 && m.expires <= nowSeconds;
}

// The lower-cased text the quick filter looks in, kept once on each summary object in a
// hidden property (not copied by spreads, which make new summaries on changes).
const HAYSTACK = Symbol("haystack");
type WithHaystack = MessageSummary & { accountEmail?: string; [HAYSTACK]?: string };
function haystack(m: WithHaystack): string {
  const h = m[HAYSTACK];
  if (h !== undefined) return h;
  const text = `${m.subject ?? ""}\n${m.fromName ?? ""}\n${m.fromAddr ?? ""}\n${m.snippet ?? ""}\n${m.accountEmail ?? ""}`.toLowerCase();
  if (Object.isExtensible(m)) Object.defineProperty(m, HAYSTACK, { value: text, enumerable: false });
  return text;
}

export interface FilterOptions {
  /** Categories apply: the preference is on, the folder is an inbox and no server search runs. */
  categoriesActive: boolean;
  category: Category | null;
  label: string | null;
  /** The trimmed search text; only a one-character text filters here. */
  search: string;
  kind: FilterKind;
  nowSeconds: number;
}

export interface Filtered<T extends MessageSummary> {
  groups: RowGroup<T>[];
  expired: T[];
  /** The kind in force: "expired" falls back to "all" once nothing is expired. */
  kind: FilterKind;
}

export function filterGroups<T extends MessageSummary>(groups: RowGroup<T>[], o: FilterOptions): Filtered<T> {
  let out = groups;
  if (o.categoriesActive && o.category) out = out.filter((g) => groupCategory(g) === o.category);
  if (o.label) {
    const label = o.label;
    out = out.filter((g) => g.members.some((m) => m.labels?.includes(label)));
  }
  const text = o.search.trim();
  if (text.length === 1) {
    const needle = text.toLowerCase();
    const kept: RowGroup<T>[] = [];
    for (const g of out) {
      const members = g.members;
      for (let i = 0; i < members.length; i++)
        if (((members[i] as WithHaystack)[HAYSTACK] ?? haystack(members[i])).includes(needle)) {
          kept.push(g);
          break;
        }
    }
    out = kept;
  }
  const expired: T[] = [];
  for (const g of out) {
    const members = g.members;
    for (let i = 0; i < members.length; i++) {
      const e = members[i].expires;
      if (e !== null && e !== undefined && e > 0 && e <= o.nowSeconds) expired.push(members[i]);
    }
  }
  let kind = o.kind;
  if (kind === "expired" && expired.length === 0) kind = "all";
  if (kind === "unread") out = out.filter((g) => g.unread);
  else if (kind === "expired") out = out.filter((g) => g.members.some((m) => isExpiredAt(m, o.nowSeconds)));
  return { groups: out, expired, kind };
}

/** The muted ids, held both bare and in angle brackets so raw header values are looked up as they are. */
export function mutedSet(ids: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (const raw of ids) {
    const id = normalizeMessageId(raw);
    if (!id) continue;
    out.add(id);
    out.add(`<${id}>`);
  }
  return out;
}

function idMuted(raw: string | null | undefined, muted: ReadonlySet<string>): boolean {
  if (!raw) return false;
  // The usual form "<id>" is its own key; anything else is normalised first.
  if (raw.charCodeAt(0) === 60 && raw.charCodeAt(raw.length - 1) === 62) return raw.length > 2 && muted.has(raw);
  const id = normalizeMessageId(raw);
  return id !== "" && muted.has(id);
}

// Per mute set, whether a summary object is muted: lists are derived again on every change.
const mutedMemo = new WeakMap<ReadonlySet<string>, WeakMap<MessageSummary, boolean>>();

export function messageMuted(m: MessageSummary, muted: ReadonlySet<string>): boolean {
  let memo = mutedMemo.get(muted);
  if (!memo) mutedMemo.set(muted, (memo = new WeakMap()));
  const known = memo.get(m);
  if (known !== undefined) return known;
  let hit = idMuted(m.messageId, muted) || idMuted(m.inReplyTo, muted);
  const refs = m.references;
  if (!hit && refs) for (let i = 0; i < refs.length && !hit; i++) hit = idMuted(refs[i], muted);
  memo.set(m, hit);
  return hit;
}

export function isMuted(members: readonly MessageSummary[], muted: ReadonlySet<string>): boolean {
  if (muted.size === 0) return false;
  for (const m of members) if (messageMuted(m, muted)) return true;
  return false;
}

const time = (m: MessageSummary) => m.receivedAt ?? 0;

// Per mute-time map, the same times under the raw "<id>" forms as well.
const sinceMemo = new WeakMap<object, Map<string, number>>();
function sinceLookup(since: Readonly<Record<string, number>>): Map<string, number> {
  let map = sinceMemo.get(since);
  if (!map) {
    map = new Map();
    for (const [raw, at] of Object.entries(since)) {
      const id = normalizeMessageId(raw);
      if (!id || typeof at !== "number") continue;
      map.set(id, at);
      map.set(`<${id}>`, at);
    }
    sinceMemo.set(since, map);
  }
  return map;
}

function sinceOf(raw: string | null | undefined, map: Map<string, number>): number | undefined {
  if (!raw) return undefined;
  if (raw.charCodeAt(0) === 60 && raw.charCodeAt(raw.length - 1) === 62) return map.get(raw);
  return map.get(normalizeMessageId(raw));
}

/** When a muted conversation counts as having arrived: at its last message before the mute. */
export function mutedTime(members: readonly MessageSummary[], muted: ReadonlySet<string>, since: Readonly<Record<string, number>>): number {
  const map = sinceLookup(since);
  let mutedAt: number | null = null;
  const consider = (raw: string | null | undefined) => {
    const at = sinceOf(raw, map);
    if (at !== undefined && (mutedAt === null || at < mutedAt)) mutedAt = at;
  };
  if (map.size > 0)
    for (const m of members) {
      consider(m.messageId);
      consider(m.inReplyTo);
      const refs = m.references;
      if (refs) for (let i = 0; i < refs.length; i++) consider(refs[i]);
    }
  if (mutedAt !== null) {
    const limit: number = mutedAt;
    let best: number | null = null;
    for (const m of members) if (time(m) <= limit && (best === null || time(m) > best)) best = time(m);
    return best ?? limit;
  }
  let latestMuted: number | null = null;
  let earliest = Infinity;
  for (const m of members) {
    earliest = Math.min(earliest, time(m));
    if (idMuted(m.messageId, muted) && (latestMuted === null || time(m) > latestMuted)) latestMuted = time(m);
  }
  return latestMuted ?? (earliest === Infinity ? 0 : earliest);
}

/**
 * Moves muted groups to where they would sit had they arrived at their muted time; the
 * others keep their order. `threadOf` (a folder list without conversations) gives the
 * listed messages of a row's conversation.
 */
export function placeMuted<T extends MessageSummary>(
  groups: RowGroup<T>[],
  muted: ReadonlySet<string>,
  since: Readonly<Record<string, number>>,
  threadOf?: (head: T) => readonly T[],
): RowGroup<T>[] {
  if (muted.size === 0) return groups;
  const plain: RowGroup<T>[] = [];
  const moved: { g: RowGroup<T>; at: number }[] = [];
  for (const g of groups) {
    const members = threadOf && g.head.threadId ? threadOf(g.head) : g.members;
    if (!isMuted(members, muted)) {
      plain.push(g);
      continue;
    }
    let at = mutedTime(members, muted, since);
    if (threadOf) at = Math.min(time(g.head), at);
    moved.push({ g, at });
  }
  if (moved.length === 0) return groups;
  moved.sort((a, b) => b.at - a.at);
  const out: RowGroup<T>[] = [];
  let i = 0;
  for (const { g, at } of moved) {
    while (i < plain.length && time(plain[i].head) >= at) out.push(plain[i++]);
    out.push(g);
  }
  while (i < plain.length) out.push(plain[i++]);
  return out;
}

/** Unread per category over the loaded messages, before any filter. */
export function categoryCounts(groups: readonly RowGroup[], conversations: boolean, countConversations: boolean): Record<Category, number> {
  const counts: Record<Category, number> = { primary: 0, newsletters: 0, promotions: 0, notifications: 0 };
  for (const g of groups) {
    if (!conversations) {
      for (const m of g.members) if (!m.seen) counts[categoryOf(m)]++;
      continue;
    }
    if (!g.unread) continue;
    counts[groupCategory(g)] += countConversations ? 1 : g.members.filter((m) => !m.seen).length;
  }
  return counts;
}

/** The number of distinct unread conversations, or of unread messages. */
export function unreadTotal(groups: readonly RowGroup[], countConversations: boolean): number {
  let n = 0;
  for (const g of groups) n += countConversations ? (g.unread ? 1 : 0) : g.members.filter((m) => !m.seen).length;
  return n;
}

export interface Person {
  name?: string | null;
  addr?: string | null;
}

/** "Ann, Bob" or "Ann … Carl, Dan": the conversation's people; null under two. */
export function participantsLine(people: readonly Person[], own: ReadonlySet<string>, me: string): string | null {
  const seen = new Set<string>();
  const unique: Person[] = [];
  for (const p of people) {
    const k = p.addr ? `a:${p.addr.toLowerCase()}` : `n:${p.name ?? ""}`;
    if (seen.has(k)) continue;
    seen.add(k);
    unique.push(p);
  }
  if (unique.length < 2) return null;
  const names: string[] = [];
  for (const p of unique) {
    const addr = (p.addr ?? "").toLowerCase();
    let n: string;
    if (addr && own.has(addr)) n = me;
    else n = (p.name ?? "").trim().split(/\s+/)[0] || (p.addr ?? "").split("@")[0];
    if (n && !names.includes(n)) names.push(n);
  }
  if (names.length < 2) return null;
  if (names.length <= 3) return names.join(", ");
  return `${names[0]} … ${names.slice(-2).join(", ")}`;
}

/** The members' senders, newest first. */
export function membersPeople(members: readonly MessageSummary[]): Person[] {
  return [...members].sort((a, b) => time(b) - time(a)).map((m) => ({ name: m.fromName, addr: m.fromAddr }));
}

// Shared with the reader.

/** Seen, as the first local note of any copy says, else as the server said. */
export function seenState(accountId: string, m: MessageSummary, notes: Readonly<Record<string, boolean>>): boolean {
  const copies = m.copies && m.copies.length > 0 ? m.copies : [{ folder: m.folder ?? "", uid: m.uid }];
  for (const c of copies) {
    const note = notes[noteKey(accountId, c.folder, c.uid)];
    if (note !== undefined) return note;
  }
  return m.seen;
}

export function labelsOf(
  accountId: string,
  folder: string,
  uid: number,
  members: readonly MessageSummary[],
  notes: Readonly<Record<string, boolean>>,
  given?: readonly string[] | null,
): string[] {
  let base = given ?? null;
  if (!base) {
    const hit = members.find(
      (m) => (m.folder === folder && m.uid === uid) || (m.copies ?? []).some((c) => c.folder === folder && c.uid === uid),
    );
    base = hit?.labels ?? [];
  }
  const set = new Set(base);
  const prefix = `${noteKey(accountId, folder, uid)}\0`;
  for (const [k, on] of Object.entries(notes)) {
    if (!k.startsWith(prefix)) continue;
    const id = k.slice(prefix.length);
    if (on) set.add(id);
    else set.delete(id);
  }
  return [...set].sort();
}

export type LabelState = "none" | "some" | "all";

export function labelState(memberLabels: readonly (readonly string[])[], label: string): LabelState {
  const n = memberLabels.filter((l) => l.includes(label)).length;
  if (n === 0) return "none";
  return n === memberLabels.length ? "all" : "some";
}

/** What the label toggle does for a group in that state: set it unless all carry it. */
export function labelToggleSets(state: LabelState): boolean {
  return state !== "all";
}

export function othersLine(
  hidden: readonly MessageSummary[],
  extra: number,
  t: { others: (n: number) => string; autoreplies: (n: number) => string },
): string | null {
  const others = hidden.filter((m) => m.kind !== "autoreply").length + extra;
  if (others > 0) return t.others(others);
  if (hidden.length > 0) return t.autoreplies(hidden.length);
  return null;
}

const RANK: Record<string, number> = { inbox: 0, archive: 1, spam: 3, trash: 4 };

export function moveTargets(folders: readonly Folder[], current: string | null): Folder[] {
  return folders
    .map((f, i) => ({ f, i }))
    .filter(({ f }) => f.name !== current && f.role !== "drafts" && f.selectable !== false)
    .sort((a, b) => (RANK[a.f.role] ?? 2) - (RANK[b.f.role] ?? 2) || a.i - b.i)
    .map(({ f }) => f);
}

export type ArchiveTarget = { kind: "folder"; name: string } | { kind: "create" } | null;

export function archiveTarget(folders: readonly Folder[], current: string | null, pop3: boolean): ArchiveTarget {
  const found = folders.find((f) => f.role === "archive" && f.name !== current && f.selectable !== false);
  if (found) return { kind: "folder", name: found.name };
  const inbox = folders.find((f) => f.name === current)?.role === "inbox";
  if (!pop3 && inbox) return { kind: "create" };
  return null;
}

export function trashFolder(folders: readonly Folder[], current: string | null): string | null {
  return folders.find((f) => f.role === "trash" && f.name !== current)?.name ?? null;
}

export function isPop3(accounts: readonly Account[], accountId: string, fallback?: Account | null): boolean {
  const a = accounts.find((x) => x.id === accountId) ?? (fallback?.id === accountId ? fallback : null);
  return a?.protocol === "pop3";
}

// Hierarchy separators a server name may use. A server uses one: the first that nests any
// listed folder under another is taken for the whole list, so "Mr. Smith" stays beside "Mr"
// on a server whose folders nest by "/".
const SEPARATORS = ["/", "."];

function childOf(name: string, sep: string, folders: readonly Folder[]): { parent: Folder; leaf: string } | null {
  const at = name.lastIndexOf(sep);
  if (at <= 0 || at === name.length - 1) return null;
  const prefix = name.slice(0, at);
  const parent = folders.find((o) => o.name === prefix);
  return parent ? { parent, leaf: name.slice(at + 1) } : null;
}

const separatorCache = new WeakMap<readonly Folder[], string | null>();
function listSeparator(folders: readonly Folder[]): string | null {
  if (separatorCache.has(folders)) return separatorCache.get(folders)!;
  const sep = SEPARATORS.find((s) => folders.some((f) => childOf(f.name, s, folders))) ?? null;
  separatorCache.set(folders, sep);
  return sep;
}

/** The listed folder a server name places this one under, and the name's last part. */
function serverParent(f: Folder, folders: readonly Folder[]): { parent: Folder; leaf: string } | null {
  const sep = listSeparator(folders);
  return sep ? childOf(f.name, sep, folders) : null;
}

/** The parent a display path names ("/" separators), when that parent is listed. */
function displayParent(f: Folder, folders: readonly Folder[]): Folder | null {
  const parts = (f.displayName || "").split("/").filter(Boolean);
  if (parts.length < 2) return null;
  const path = parts.slice(0, -1).join("/");
  return folders.find((o) => o !== f && o.displayName === path) ?? null;
}

/** A folder's parent in the navigation's tree, if listed. */
export function folderParent(f: Folder, folders: readonly Folder[]): Folder | null {
  if (f.role !== "other") return null;
  return displayParent(f, folders) ?? serverParent(f, folders)?.parent ?? null;
}

/** The folders in tree order: each parent followed by its children, otherwise in the given order. */
export function nestedOrder<F extends Folder>(folders: readonly F[]): F[] {
  const children = new Map<F, F[]>();
  const roots: F[] = [];
  for (const f of folders) {
    const p = folderParent(f, folders) as F | null;
    if (p) children.set(p, [...(children.get(p) ?? []), f]);
    else roots.push(f);
  }
  const out: F[] = [];
  const seen = new Set<F>();
  const visit = (f: F) => {
    if (seen.has(f)) return;
    seen.add(f);
    out.push(f);
    for (const c of children.get(f) ?? []) visit(c);
  };
  roots.forEach(visit);
  // A cycle of display paths has no root: its folders still show, flat.
  folders.forEach(visit);
  return out;
}

/** A folder's label: its role's name, else its path's last part under a listed parent. */
function rawFolderLabel(
  f: Folder,
  folders: readonly Folder[],
  roleNames: Record<string, string>,
): { label: string; depth: number; title: string } {
  if (f.role !== "other" && roleNames[f.role]) return { label: roleNames[f.role], depth: 0, title: roleNames[f.role] };
  const path = f.displayName || f.name;
  const parts = path.split("/").filter(Boolean);
  if (parts.length > 1) {
    if (displayParent(f, folders)) return { label: parts[parts.length - 1], depth: parts.length - 1, title: path };
    return { label: parts.join(" / "), depth: 0, title: path };
  }
  // A display name of one part (the server's leaf): the server name tells the nesting.
  let depth = 0;
  let label = path;
  let at: Folder = f;
  for (let step = serverParent(f, folders); step && depth < folders.length; step = serverParent(at, folders)) {
    if (depth === 0) label = step.leaf;
    depth++;
    at = step.parent;
    if (at.role !== "other") break;
  }
  if (depth > 0) return { label, depth, title: f.name };
  // Not under a listed parent: a leaf cut from the name would hide where the folder lies.
  if (f.name !== path && f.name.endsWith(path)) {
    const named = f.name.split("/").filter(Boolean);
    return { label: named.length > 1 ? named.join(" / ") : f.name, depth: 0, title: f.name };
  }
  return { label: path, depth: 0, title: path };
}

/** A folder's label in the navigation, the menus and the results: its decoded name. */
export function folderLabel(
  f: Folder,
  folders: readonly Folder[],
  roleNames: Record<string, string>,
): { label: string; depth: number; title: string } {
  const l = rawFolderLabel(f, folders, roleNames);
  return { ...l, label: mailboxDisplayName(l.label), title: mailboxDisplayName(l.title) };
}

// Server search.

export interface HitGroup {
  first: SearchHit;
  count: number;
}

const hitId = (h: SearchHit) => {
  const id = (h.messageId ?? "").toLowerCase().replace(/[<>\s]/g, "");
  return id || `${h.folder}/${h.uid}`;
};

/** Hits of one conversation become one row, counted by distinct message. */
export function groupHits(hits: readonly SearchHit[]): HitGroup[] {
  const groups = new Map<string, { first: SearchHit; ids: Set<string> }>();
  for (const h of hits) {
    const key = `${h.accountId}\0${h.threadId || `${h.folder}/${h.uid}`}`;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { first: h, ids: new Set() }));
    g.ids.add(hitId(h));
  }
  return [...groups.values()].map((g) => ({ first: g.first, count: g.ids.size }));
}

const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

/** The query's words to mark: folded, at least 2 characters, each once, at most 12. */
export function highlightTerms(query: string): string[] {
  const out: string[] = [];
  for (const piece of query.split(/[^\p{L}\p{N}]+/u)) {
    const f = fold(piece);
    if (Array.from(f).length >= 2 && !out.includes(f)) out.push(f);
    if (out.length === 12) break;
  }
  return out;
}
