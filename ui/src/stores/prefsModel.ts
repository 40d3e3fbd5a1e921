// The mail preferences: the synced keys in their saved order with their defaults, and the
// small rules of their lists (blocked senders, trusted domains, labels).
import { loadedDictionaries, loadedTexts } from "../i18n/texts";

export type RemoteImagesMode = "proxy" | "direct" | "never";
export type LinkResolve = "ask" | "always" | "never";

export interface Label {
  id: string;
  name: string;
  color: string;
  [field: string]: unknown;
}

export interface SyncedPrefs {
  alwaysShowRemoteImages: boolean;
  trustedDomains: string[];
  blockedSenders: string[];
  remoteImagesMode: RemoteImagesMode;
  linkCleaning: boolean;
  linkResolve: LinkResolve;
  linkConfirm: boolean;
  quickReplies: string[];
  readReceiptPrompt: boolean;
  inboxCategories: boolean;
  inboxCategoriesChosen: boolean;
  conversations: boolean;
  conversationsChosen: boolean;
  conversationBubbles: boolean;
  showReceipts: boolean;
  mutedThreads: string[];
  mutedSince: Record<string, number>;
  mutedArchive: boolean;
  unreadCount: "conversations" | "messages";
  replyPosition: "top" | "bottom";
  forwardAsAttachment: boolean;
  categoryRules: Record<string, unknown>[];
  labels: Label[];
}

/** The saved object's keys, in the order they are written. */
export const SYNCED_KEYS = [
  "alwaysShowRemoteImages",
  "trustedDomains",
  "blockedSenders",
  "remoteImagesMode",
  "linkCleaning",
  "linkResolve",
  "linkConfirm",
  "quickReplies",
  "readReceiptPrompt",
  "inboxCategories",
  "inboxCategoriesChosen",
  "conversations",
  "conversationsChosen",
  "conversationBubbles",
  "showReceipts",
  "mutedThreads",
  "mutedSince",
  "mutedArchive",
  "unreadCount",
  "replyPosition",
  "forwardAsAttachment",
  "categoryRules",
  "labels",
] as const satisfies readonly (keyof SyncedPrefs)[];

export function defaultPrefs(): SyncedPrefs {
  return {
    alwaysShowRemoteImages: false,
    trustedDomains: [],
    blockedSenders: [],
    remoteImagesMode: "proxy",
    linkCleaning: true,
    linkResolve: "ask",
    linkConfirm: true,
    // Before the page's first render (the store is made then) the dictionary may still be on
    // its way: the store fills the language's replies in once it is there.
    quickReplies: [...(loadedTexts()?.lib.settings.quickReplies ?? [])],
    readReceiptPrompt: true,
    inboxCategories: true,
    inboxCategoriesChosen: false,
    conversations: true,
    conversationsChosen: false,
    conversationBubbles: true,
    showReceipts: false,
    mutedThreads: [],
    mutedSince: {},
    mutedArchive: false,
    unreadCount: "conversations",
    replyPosition: "top",
    forwardAsAttachment: false,
    categoryRules: [],
    labels: [],
  };
}

const sameTexts = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The quick replies as they show in the language in force: a list that is some language's
 * defaults, as stored, was never edited (a first start stored them in the language of
 * that day) and takes the current language's defaults; the user's own list stays.
 */
export function repliesInForce(replies: string[]): string[] {
  // Until the interface language's dictionary is there, nothing can be told apart.
  const current = loadedTexts()?.lib.settings.quickReplies;
  if (!current || sameTexts(replies, current)) return replies;
  // The dictionaries arrive one by one: a stored list is known as some language's
  // defaults once that language's dictionary is loaded.
  const untouched = loadedDictionaries().some((d) => sameTexts(replies, d.lib.settings.quickReplies));
  return untouched ? [...current] : replies;
}

export function syncedOf(p: SyncedPrefs): SyncedPrefs {
  const out = {} as Record<string, unknown>;
  for (const k of SYNCED_KEYS) out[k] = p[k];
  return out as unknown as SyncedPrefs;
}

/** Device-only entries added since the last save that carried them. */
export interface LocalAdditions {
  trustedDomains: string[];
  blockedSenders: string[];
  mutedThreads: string[];
  mutedSince: Record<string, number>;
}

export function emptyLocal(): LocalAdditions {
  return { trustedDomains: [], blockedSenders: [], mutedThreads: [], mutedSince: {} };
}

export function isEmptyLocal(l: LocalAdditions): boolean {
  return (
    l.trustedDomains.length === 0 &&
    l.blockedSenders.length === 0 &&
    l.mutedThreads.length === 0 &&
    Object.keys(l.mutedSince).length === 0
  );
}

/** A blocked-sender entry ("local@domain", or "@domain" for the whole domain), or null. */
export function blockedSenderEntry(input: string): string | null {
  let s = input.trim();
  if (s.startsWith("<")) s = s.slice(1);
  if (s.endsWith(">")) s = s.slice(0, -1);
  s = s.toLowerCase();
  const at = s.lastIndexOf("@");
  const local = at < 0 ? "" : s.slice(0, at);
  const domain = at < 0 ? s : s.slice(at + 1);
  if (!/^[a-z0-9.-]+$/.test(domain) || !domain.includes(".") || domain.startsWith(".") || domain.endsWith(".")) return null;
  if (local && (!/^[!-~]+$/.test(local) || /["\\@]/.test(local))) return null;
  return `${local}@${domain}`;
}

/** A trusted domain from a domain, "@domain" or an address; empty when there is none. */
export function trustedDomainOf(input: string): string {
  const s = input.trim().toLowerCase().replace(/^@+/, "");
  const at = s.lastIndexOf("@");
  return at < 0 ? s : s.slice(at + 1).trim().toLowerCase();
}

/** The domain whose images the reader may always show; none for an enclosed message. */
export function senderDomain(address: string | null | undefined, enclosed = false): string | null {
  if (enclosed || !address) return null;
  const at = address.lastIndexOf("@");
  if (at < 0) return null;
  const d = address.slice(at + 1).trim().toLowerCase();
  return d || null;
}

export function normalizeMessageId(id: string): string {
  let s = id.trim();
  if (s.startsWith("<")) s = s.slice(1);
  if (s.endsWith(">")) s = s.slice(0, -1);
  return s;
}

export const LABEL_PALETTE = ["#2563eb", "#16a34a", "#d97706", "#db2777", "#7c3aed", "#0891b2", "#dc2626", "#65a30d"];

/** A new label for a name (trimmed, at most 40 characters); null for an empty name. */
export function makeLabel(name: string, existing: number): Label | null {
  const n = Array.from(name.trim()).slice(0, 40).join("");
  if (!n) return null;
  return { id: crypto.randomUUID(), name: n, color: LABEL_PALETTE[existing % LABEL_PALETTE.length] };
}

export interface LabelledRow {
  uid: number;
  accountId?: string | null;
  labels?: string[] | null;
  [field: string]: unknown;
}

/** The rows of that message with the label added or removed; the other rows stay the same objects. */
export function withLabel<T extends LabelledRow>(rows: T[], uid: number, accountId: string | null | undefined, labelId: string, on: boolean): T[] {
  return rows.map((r) => {
    if (r.uid !== uid || (accountId && r.accountId && r.accountId !== accountId)) return r;
    const set = new Set(r.labels ?? []);
    if (on) set.add(labelId);
    else set.delete(labelId);
    return { ...r, labels: [...set].sort() };
  });
}

const isObject = (v: unknown): v is Record<string, unknown> => Boolean(v) && typeof v === "object" && !Array.isArray(v);
const strings = (v: unknown): string[] | undefined => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);
const oneOf = <T extends string>(v: unknown, allowed: readonly T[]): T | undefined =>
  typeof v === "string" && (allowed as readonly string[]).includes(v) ? (v as T) : undefined;

/** The well-formed keys of a loaded object; a malformed key is left out (the store keeps its value). */
export function normalizePrefs(saved: unknown): Partial<SyncedPrefs> | null {
  if (!isObject(saved)) return null;
  const out: Partial<SyncedPrefs> = {};
  const o = saved;
  for (const k of ["mutedArchive", "forwardAsAttachment", "alwaysShowRemoteImages", "linkCleaning", "linkConfirm", "readReceiptPrompt", "conversationBubbles", "showReceipts"] as const)
    if (typeof o[k] === "boolean") out[k] = o[k] as boolean;
  for (const k of ["mutedThreads", "trustedDomains", "quickReplies"] as const) {
    const list = strings(o[k]);
    if (list) out[k] = k === "quickReplies" ? repliesInForce(list) : list;
  }
  if (isObject(o.mutedSince)) {
    const since: Record<string, number> = {};
    for (const [id, at] of Object.entries(o.mutedSince)) if (typeof at === "number" && Number.isFinite(at)) since[id] = at;
    out.mutedSince = since;
  }
  const unread = oneOf(o.unreadCount, ["conversations", "messages"] as const);
  if (unread) out.unreadCount = unread;
  const position = oneOf(o.replyPosition, ["top", "bottom"] as const);
  if (position) out.replyPosition = position;
  const mode = oneOf(o.remoteImagesMode, ["proxy", "direct", "never"] as const);
  if (mode) out.remoteImagesMode = mode;
  const resolve = oneOf(o.linkResolve, ["ask", "always", "never"] as const);
  if (resolve) out.linkResolve = resolve;
  if (Array.isArray(o.labels))
    out.labels = o.labels.filter((l): l is Label => isObject(l) && typeof l.id === "string" && typeof l.name === "string");
  if (Array.isArray(o.categoryRules)) out.categoryRules = o.categoryRules.filter(isObject);
  const blocked = strings(o.blockedSenders);
  if (blocked) out.blockedSenders = [...new Set(blocked.map(blockedSenderEntry).filter((e): e is string => e !== null))].sort();
  // Objects saved before the "chosen" flags existed keep only a non-default choice.
  if (typeof o.inboxCategories === "boolean") {
    const chosen = o.inboxCategoriesChosen;
    if (chosen === true || (chosen === undefined && o.inboxCategories === true)) {
      out.inboxCategories = o.inboxCategories;
      out.inboxCategoriesChosen = true;
    }
  }
  if (typeof o.conversations === "boolean") {
    const chosen = o.conversationsChosen;
    if (chosen === true || (chosen === undefined && o.conversations === false)) {
      out.conversations = o.conversations;
      out.conversationsChosen = true;
    }
  }
  return out;
}

// The page's older local-storage keys, read once at start for the initial values.
export const LEGACY_KEYS = {
  alwaysShowRemoteImages: "velta-mails:always-show-remote-images",
  trustedDomains: "velta-mails:trusted-image-domains",
  trustedSenders: "velta-mails:trusted-image-senders",
  remoteImagesMode: "velta-mails:remote-images-mode",
  linkCleaning: "velta-mails:link-cleaning",
  linkResolve: "velta-mails:link-resolve",
  linkConfirm: "velta-mails:link-confirm",
  quickReplies: "velta-mails:quick-replies",
  readReceiptPrompt: "velta-mails:read-receipt-prompt",
} as const;

export const MAX_IMAGE_CACHE_KEY = "velta-mails:max-image-cache-mb";

function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function readJsonStrings(key: string): string[] | null {
  const raw = readKey(key);
  if (raw === null) return null;
  try {
    return strings(JSON.parse(raw)) ?? null;
  } catch {
    return null;
  }
}

/** The defaults with the legacy local-storage values laid over them. */
export function initialPrefs(): SyncedPrefs {
  const p = defaultPrefs();
  const bool = (key: string, fallback: boolean) => {
    const v = readKey(key);
    return v === null ? fallback : v === "1";
  };
  p.alwaysShowRemoteImages = bool(LEGACY_KEYS.alwaysShowRemoteImages, p.alwaysShowRemoteImages);
  p.linkCleaning = bool(LEGACY_KEYS.linkCleaning, p.linkCleaning);
  p.linkConfirm = bool(LEGACY_KEYS.linkConfirm, p.linkConfirm);
  p.readReceiptPrompt = bool(LEGACY_KEYS.readReceiptPrompt, p.readReceiptPrompt);
  const domains = readJsonStrings(LEGACY_KEYS.trustedDomains) ?? [];
  if (domains.length > 0) p.trustedDomains = domains;
  else {
    const senders = readJsonStrings(LEGACY_KEYS.trustedSenders) ?? [];
    p.trustedDomains = [...new Set(senders.map((a) => senderDomain(a)).filter((d): d is string => d !== null))];
  }
  p.remoteImagesMode = oneOf(readKey(LEGACY_KEYS.remoteImagesMode), ["proxy", "direct", "never"] as const) ?? p.remoteImagesMode;
  p.linkResolve = oneOf(readKey(LEGACY_KEYS.linkResolve), ["ask", "always", "never"] as const) ?? p.linkResolve;
  const replies = readJsonStrings(LEGACY_KEYS.quickReplies);
  if (replies) p.quickReplies = repliesInForce(replies);
  return p;
}

export function removeLegacyKeys() {
  try {
    for (const key of Object.values(LEGACY_KEYS)) localStorage.removeItem(key);
  } catch {
    // Unreadable storage holds nothing to migrate.
  }
}

export function readMaxImageCacheMb(): number {
  const raw = readKey(MAX_IMAGE_CACHE_KEY);
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 100;
}
