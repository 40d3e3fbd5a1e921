// The 32 names the browser may call on the page's bridge host, each with its
// read/write class, its parameter rules and the back-end commands it runs. A broken
// rule answers "invalid_params" naming the parameter; "block" is never served.
import { prepareBridgedHtml } from "./bridgeBody";

export class MethodError extends Error {
  constructor(
    readonly code: string,
    message?: string,
  ) {
    super(message ?? code);
  }
}

export type Params = Record<string, unknown>;

export interface BridgeMethod {
  write: boolean;
  run(params: Params): Promise<unknown>;
}

export type MethodTable = Map<string, BridgeMethod>;

export interface BridgeAccount {
  id: string;
  email: string;
  displayName?: string | null;
  color?: string | null;
  authMethod?: string;
  provider?: string | null;
}

/** The back-end commands the handlers run (the `api` object in the application). */
export interface BridgeBackend {
  getAccounts(): Promise<unknown[]>;
  fetchFolders(accountId: string): Promise<unknown>;
  cachedFolders(accountId: string): Promise<unknown>;
  fetchEmails(accountId: string, folder: string, page: number): Promise<unknown>;
  cachedEmails(accountId: string, folder: string, page: number): Promise<unknown>;
  fetchEmail(accountId: string, folder: string, uid: number): Promise<unknown>;
  fetchAttachment(accountId: string, folder: string, uid: number, index: number, name?: string): Promise<string>;
  searchEmails(req: { query: string; accountId?: string; folder?: string; limit: number }): Promise<unknown>;
  threadMessages(accountId: string, threadId: string): Promise<unknown>;
  threadPage(accountId: string, threadId: string, before: { folder: string; uid: number } | null, limit: number): Promise<unknown>;
  unreadThreadExtras(accountId: string): Promise<unknown>;
  readReceipts(accountId: string): Promise<unknown>;
  calendarStatus(accountId: string, eventUid: string, folder: string, uid: number): Promise<unknown>;
  calendarRespond(accountId: string, folder: string, uid: number, partstat: string): Promise<unknown>;
  messageReactions(accountId: string, messageIds: string[]): Promise<unknown>;
  sendReaction(accountId: string, folder: string, uid: number, emoji: string): Promise<unknown>;
  replyDrafts(accountId: string): Promise<unknown>;
  foreignDraftLosses(accountId: string, folder: string, uid: number): Promise<unknown>;
  saveReplyDraft(accountId: string, draft: unknown): Promise<unknown>;
  discardReplyDraft(accountId: string, key: string, messageId: string | null): Promise<unknown>;
  contactsSearchShareable(q: string, limit: number): Promise<unknown>;
  sendEmail(accountId: string, email: unknown, forward?: unknown): Promise<unknown>;
  moveEmail(accountId: string, folder: string, uid: number, target: string): Promise<unknown>;
  ensureArchiveFolder(accountId: string, from: string): Promise<unknown>;
  deleteEmail(accountId: string, folder: string, uid: number): Promise<unknown>;
  markRead(accountId: string, folder: string, uid: number, read: boolean): Promise<unknown>;
  markFlagged(accountId: string, folder: string, uid: number, flagged: boolean): Promise<unknown>;
  markReplied(accountId: string, folder: string, uid: number, forwarded: boolean): Promise<unknown>;
  setEmailCategory(accountId: string, folder: string, uid: number, category: string | null, forSender: string | null): Promise<unknown>;
  setEmailLabel(accountId: string, folder: string, uid: number, labelId: string, on: boolean): Promise<unknown>;
}

/** The synced preferences as the preferences store holds them. */
export interface PrefsAdapter {
  read(): Record<string, unknown>;
  write(changes: Record<string, unknown>): Promise<void>;
}

const PIECE = 65536;
const NO_WEB_ATTACHMENTS = "pièces jointes non prises en charge depuis le web";
const CATEGORIES = new Set(["primary", "newsletters", "promotions", "notifications"]);
const PARTSTATS = new Set(["ACCEPTED", "TENTATIVE", "DECLINED"]);
const BOOLEAN_PREFS = ["conversations", "conversationsChosen", "conversationBubbles", "inboxCategories",
  "inboxCategoriesChosen", "showReceipts", "mutedArchive", "forwardAsAttachment"];

const chars = (s: string) => [...s].length;
const invalid = (name: string) => new MethodError("invalid_params", name);

export function text(p: Params, name: string, max = 1000): string {
  const v = p[name];
  if (typeof v !== "string" || v === "" || chars(v) > max) throw invalid(name);
  return v;
}

export function count(p: Params, name: string, fallback?: number): number {
  const v = p[name];
  if (v === undefined && fallback !== undefined) return fallback;
  if (typeof v !== "number" || !Number.isSafeInteger(v) || v < 0) throw invalid(name);
  return v;
}

export function flag(p: Params, name: string): boolean {
  const v = p[name];
  if (typeof v !== "boolean") throw invalid(name);
  return v;
}

function optionalText(p: Params, name: string, max: number): string | null {
  const v = p[name];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string" || chars(v) > max) throw invalid(name);
  return v;
}

export function addressList(v: unknown, name: string, each = 320): string[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.length > 200) throw invalid(name);
  for (const e of v) if (typeof e !== "string" || chars(e) > each) throw invalid(name);
  return v as string[];
}

export function threadId(p: Params): string {
  const v = p.threadId;
  if (typeof v !== "string" || chars(v) > 64 || !/^[0-9a-f]{16}$/.test(v)) throw invalid("threadId");
  return v;
}

function isGoogleOauth(a: BridgeAccount): boolean {
  return a.authMethod === "oauth" && a.provider === "google";
}

function validPref(key: string, v: unknown): boolean | undefined {
  if (BOOLEAN_PREFS.includes(key)) return typeof v === "boolean";
  if (key === "unreadCount") return v === "conversations" || v === "messages";
  if (key === "replyPosition") return v === "top" || v === "bottom";
  if (key === "mutedThreads")
    return Array.isArray(v) && v.length <= 10000 && v.every((t) => typeof t === "string" && chars(t) <= 998);
  if (key === "mutedSince") {
    if (!v || typeof v !== "object" || Array.isArray(v)) return false;
    const entries = Object.entries(v as Record<string, unknown>);
    return entries.length <= 10000 && entries.every(([k, n]) => chars(k) <= 998 && typeof n === "number" && Number.isFinite(n));
  }
  return undefined;
}

interface Detail {
  bodyHtml?: string | null;
  attachments?: Attachment[];
  receiptTo?: unknown;
  mdnSent?: boolean;
  [key: string]: unknown;
}
interface Attachment {
  contentId?: string | null;
  contentBase64?: string | null;
  mime?: string | null;
  message?: Detail | null;
  [key: string]: unknown;
}

function prepareAttachments(list: Attachment[] | undefined): Attachment[] {
  return (list ?? []).map((a) => {
    const message = a.message ? prepareEnclosed(a.message) : a.message ?? null;
    return { ...a, message, contentBase64: null };
  });
}

function prepareEnclosed(m: Detail): Detail {
  const bodyHtml = typeof m.bodyHtml === "string" ? prepareBridgedHtml(m.bodyHtml, m.attachments ?? []) : null;
  return { ...m, bodyHtml, attachments: prepareAttachments(m.attachments) };
}

/** The message as the browser gets it: safe HTML, no contents, no read receipt to offer. */
export function messageForBrowser(detail: Detail): Detail {
  return { ...prepareEnclosed(detail), receiptTo: null, mdnSent: true };
}

function decodeBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function encodeBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function outgoing(p: Params) {
  const e = p.email;
  if (!e || typeof e !== "object" || Array.isArray(e)) throw invalid("email");
  const m = e as Record<string, unknown>;
  if (m.attachments !== undefined && m.attachments !== null && !(Array.isArray(m.attachments) && m.attachments.length === 0))
    throw invalid(NO_WEB_ATTACHMENTS);
  const to = addressList(m.to, "to");
  const cc = addressList(m.cc, "cc");
  const bcc = addressList(m.bcc, "bcc");
  if (to.length + cc.length + bcc.length === 0) throw invalid("to");
  return {
    to,
    cc,
    bcc,
    subject: typeof m.subject === "string" ? [...m.subject].slice(0, 1000).join("") : "",
    bodyText: typeof m.bodyText === "string" ? m.bodyText : "",
    bodyHtml: typeof m.bodyHtml === "string" ? m.bodyHtml : null,
    attachments: [],
    inReplyTo: typeof m.inReplyTo === "string" ? m.inReplyTo : null,
    references: addressList(m.references, "references", 998),
    requestReadReceipt: m.requestReadReceipt === true,
    requestDeliveryNotification: m.requestDeliveryNotification === true,
  };
}

function replyDraft(p: Params) {
  const d = p.draft;
  if (!d || typeof d !== "object" || Array.isArray(d)) throw invalid("draft");
  const r = d as Params;
  const messageId = r.messageId;
  if (typeof messageId !== "string" || chars(messageId) > 998) throw invalid("messageId");
  const subject = r.subject;
  if (typeof subject !== "string" || chars(subject) > 1000) throw invalid("subject");
  const body = r.body;
  if (typeof body !== "string" || chars(body) > 1000000) throw invalid("body");
  const inReplyTo = optionalText(r, "inReplyTo", 998);
  return {
    key: text(r, "key", 998),
    messageId,
    to: addressList(r.to, "to"),
    cc: addressList(r.cc, "cc"),
    subject,
    inReplyTo,
    references: addressList(r.references, "references", 998),
    body,
    updatedAt: count(r, "updatedAt", 0),
  };
}

function emoji(p: Params): string {
  const raw = p.emoji;
  if (typeof raw !== "string") throw invalid("emoji");
  const e = raw.trim();
  const list = [...e];
  if (list.length === 0 || list.length > 32) throw invalid("emoji");
  // eslint-disable-next-line no-control-regex
  if (list.some((c) => /\s/u.test(c) || /[\u0000-\u001f\u007f-\u009f]/.test(c) || c === "<" || c === ">"))
    throw invalid("emoji");
  return e;
}

export interface MethodTableOptions {
  backend: BridgeBackend;
  /** Without it, "prefs" and "setPrefs" are unknown. */
  prefs?: PrefsAdapter;
}

/** A fresh table per session: its account list and attachment slot are its own. */
export function createMethodTable({ backend: b, prefs }: MethodTableOptions): MethodTable {
  let accounts: BridgeAccount[] | null = null;
  let held: { key: string; bytes: Uint8Array } | null = null;

  const loadAccounts = async () => {
    accounts = ((await b.getAccounts()) ?? []) as BridgeAccount[];
    return accounts;
  };
  const account = async (v: unknown, name = "accountId"): Promise<string> => {
    if (typeof v !== "string" || v === "" || chars(v) > 200) throw invalid(name);
    const list = accounts ?? (await loadAccounts());
    const found = list.find((a) => a.id === v);
    if (!found) throw invalid(name);
    if (isGoogleOauth(found)) throw new MethodError("excluded_account");
    return v;
  };
  const excludedIds = () => new Set((accounts ?? []).filter(isGoogleOauth).map((a) => a.id));
  const ok = { ok: true };
  const ref = async (p: Params) => ({ id: await account(p.accountId), folder: text(p, "folder"), uid: count(p, "uid") });

  const entries: [string, boolean, (p: Params) => Promise<unknown>][] = [
    ["accounts", false, async () =>
      (await loadAccounts()).map((a) => ({
        id: a.id, email: a.email, displayName: a.displayName ?? null, color: a.color ?? null, excluded: isGoogleOauth(a),
      }))],
    ["folders", false, async (p) => {
      const id = await account(p.accountId);
      try {
        return await b.fetchFolders(id);
      } catch (first) {
        const cached = await b.cachedFolders(id).catch(() => null);
        if (cached !== null && cached !== undefined) return cached;
        throw first;
      }
    }],
    ["emails", false, async (p) => {
      const id = await account(p.accountId);
      const folder = text(p, "folder");
      const page = count(p, "page", 0);
      try {
        return await b.fetchEmails(id, folder, page);
      } catch (first) {
        if (page !== 0) throw first;
        return b.cachedEmails(id, folder, 0).catch(() => Promise.reject(first));
      }
    }],
    ["email", false, async (p) => {
      const { id, folder, uid } = await ref(p);
      return messageForBrowser((await b.fetchEmail(id, folder, uid)) as Detail);
    }],
    ["attachment", false, async (p) => {
      const { id, folder, uid } = await ref(p);
      const index = count(p, "index");
      const offset = count(p, "offset", 0);
      const name = typeof p.name === "string" ? p.name : undefined;
      const key = [id, folder, uid, index].join("\u0000");
      if (!held || held.key !== key) held = { key, bytes: decodeBase64(await b.fetchAttachment(id, folder, uid, index, name)) };
      const bytes = held.bytes;
      if (offset > bytes.length) throw invalid("offset");
      const end = Math.min(offset + PIECE, bytes.length);
      const done = end >= bytes.length;
      if (done) held = null;
      return { data: encodeBase64(bytes.subarray(offset, end)), offset, size: bytes.length, done };
    }],
    ["search", false, async (p) => {
      const query = text(p, "query", 500);
      const accountId = p.accountId === undefined || p.accountId === null ? undefined : await account(p.accountId);
      const folder = typeof p.folder === "string" ? p.folder : undefined;
      const limit = Math.min(count(p, "limit", 50), 200);
      if (!accounts) await loadAccounts();
      const hits = ((await b.searchEmails({ query, accountId, folder, limit })) ?? []) as { accountId?: string }[];
      const excluded = excludedIds();
      return hits.filter((h) => !excluded.has(h.accountId ?? ""));
    }],
    ["contacts", false, async (p) => {
      const q = optionalText(p, "q", 200) ?? "";
      const limit = Math.min(count(p, "limit", 8), 20);
      const rows = ((await b.contactsSearchShareable(q, limit)) ?? []) as { email: string; name?: string | null }[];
      return rows.map((c) => ({ email: c.email, name: c.name ?? null }));
    }],
    ["thread", false, async (p) => b.threadMessages(await account(p.accountId), threadId(p))],
    ["threadPage", false, async (p) => {
      const id = await account(p.accountId);
      const thread = threadId(p);
      let before: { folder: string; uid: number } | null = null;
      if (p.before !== undefined && p.before !== null) {
        if (typeof p.before !== "object" || Array.isArray(p.before)) throw invalid("before");
        const bp = p.before as Params;
        before = { folder: text(bp, "folder"), uid: count(bp, "uid") };
      }
      const limit = Math.min(Math.max(count(p, "limit", 50), 1), 500);
      return b.threadPage(id, thread, before, limit);
    }],
    ["unreadExtras", false, async (p) => b.unreadThreadExtras(await account(p.accountId))],
    ["receipts", false, async (p) => b.readReceipts(await account(p.accountId))],
    ["calendarStatus", false, async (p) => {
      const id = await account(p.accountId);
      const eventUid = text(p, "eventUid");
      return b.calendarStatus(id, eventUid, text(p, "folder"), count(p, "uid"));
    }],
    ["calendarRespond", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      const partstat = p.partstat;
      if (typeof partstat !== "string" || !PARTSTATS.has(partstat)) throw invalid("partstat");
      return { sentCopy: await b.calendarRespond(id, folder, uid, partstat) };
    }],
    ["reactions", false, async (p) => {
      const id = await account(p.accountId);
      return b.messageReactions(id, addressList(p.messageIds ?? 0, "messageIds", 998));
    }],
    ["react", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      return b.sendReaction(id, folder, uid, emoji(p));
    }],
    ["drafts", false, async (p) => b.replyDrafts(await account(p.accountId))],
    ["draftLosses", false, async (p) => {
      const { id, folder, uid } = await ref(p);
      return b.foreignDraftLosses(id, folder, uid);
    }],
    ["saveDraft", true, async (p) => {
      const id = await account(p.accountId);
      return { copy: await b.saveReplyDraft(id, replyDraft(p)) };
    }],
    ["discardDraft", true, async (p) => {
      const id = await account(p.accountId);
      const key = text(p, "key", 998);
      await b.discardReplyDraft(id, key, optionalText(p, "messageId", 998));
      return ok;
    }],
    ["send", true, async (p) => {
      const id = await account(p.accountId);
      return { sentCopy: await b.sendEmail(id, outgoing(p)) };
    }],
    ["sendForward", true, async (p) => {
      const id = await account(p.accountId);
      const email = outgoing(p);
      const f = p.forward && typeof p.forward === "object" && !Array.isArray(p.forward) ? (p.forward as Params) : {};
      const forward = {
        accountId: await account(f.accountId),
        folder: text(f, "folder"),
        uid: count(f, "uid"),
        asAttachment: flag(f, "asAttachment"),
      };
      return { sentCopy: await b.sendEmail(id, email, forward) };
    }],
    ["move", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      await b.moveEmail(id, folder, uid, text(p, "target"));
      return ok;
    }],
    ["archiveFolder", true, async (p) => {
      const id = await account(p.accountId);
      return { folder: (await b.ensureArchiveFolder(id, text(p, "from"))) ?? null };
    }],
    ["delete", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      await b.deleteEmail(id, folder, uid);
      return ok;
    }],
    ["markRead", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      await b.markRead(id, folder, uid, flag(p, "read"));
      return ok;
    }],
    ["flag", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      await b.markFlagged(id, folder, uid, flag(p, "flagged"));
      return ok;
    }],
    ["replied", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      await b.markReplied(id, folder, uid, flag(p, "forwarded"));
      return ok;
    }],
    ["category", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      const category = p.category;
      if (category !== null && (typeof category !== "string" || !CATEGORIES.has(category))) throw invalid("category");
      let forSender: string | null = null;
      if (p.forSender !== undefined && p.forSender !== null) {
        const s = p.forSender;
        if (typeof s !== "string" || chars(s) > 320 || !s.includes("@")) throw invalid("forSender");
        forSender = s;
      }
      await b.setEmailCategory(id, folder, uid, category as string | null, forSender);
      return ok;
    }],
    ["label", true, async (p) => {
      const { id, folder, uid } = await ref(p);
      await b.setEmailLabel(id, folder, uid, text(p, "labelId", 64), flag(p, "on"));
      return ok;
    }],
  ];
  if (prefs) {
    entries.push(["prefs", false, async () => {
      const out: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(prefs.read())) if (validPref(k, v)) out[k] = v;
      return out;
    }]);
    entries.push(["setPrefs", true, async (p) => {
      const given = p.prefs;
      if (!given || typeof given !== "object" || Array.isArray(given)) throw invalid("prefs");
      const changes: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(given as Params)) {
        const valid = validPref(k, v);
        if (valid === false) throw invalid(k);
        if (valid) changes[k] = v;
      }
      if (Object.keys(changes).length === 0) throw invalid("prefs");
      await prefs.write(changes);
      return ok;
    }]);
  }
  return new Map(entries.map(([name, write, run]) => [name, { write, run }]));
}
