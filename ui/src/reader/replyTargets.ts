// Who receives a reply: reply, reply all, the list and the author; and the warning when a
// Reply-To sends the answer outside the sender's organisation.
import { replySubject } from "../mail/subject";

export interface Person {
  name?: string | null;
  addr?: string | null;
}

export interface ReplyMeta {
  replyTo?: Person[] | null;
  mailReplyTo?: Person[] | null;
  followupTo?: Person[] | null;
  list?: { id?: string | null; post?: string | null; archive?: string | null; name?: string | null } | null;
  auth?: { dmarc?: string | null } | null;
  fromDomain?: { shown?: string | null; suspicious?: boolean | null } | null;
  language?: string | null;
}

export interface ReplySource {
  from?: Person | null;
  to?: Person[] | null;
  cc?: Person[] | null;
  subject?: string | null;
  meta?: ReplyMeta | null;
}

const lower = (s: string) => s.trim().toLowerCase();
const filled = (l: Person[] | null | undefined): Person[] => (l ?? []).filter((p) => (p.addr ?? "").trim() !== "");

/** Trimmed addresses, without blanks, duplicates or the excluded ones (case ignored), first kept. */
export function cleanedList(addresses: readonly string[], excluded: readonly string[] = []): string[] {
  const seen = new Set(excluded.map(lower));
  const out: string[] = [];
  for (const raw of addresses) {
    const a = raw.trim();
    if (a === "" || seen.has(a.toLowerCase())) continue;
    seen.add(a.toLowerCase());
    out.push(a);
  }
  return out;
}

const addrs = (l: Person[]) => l.map((p) => p.addr ?? "");

function replyBase(m: ReplySource): string[] {
  const mrt = filled(m.meta?.mailReplyTo);
  if (mrt.length) return addrs(mrt);
  const rt = filled(m.meta?.replyTo);
  if (rt.length) return addrs(rt);
  return m.from?.addr ? [m.from.addr] : [];
}

export function replyTargets(m: ReplySource, own: readonly string[]): string[] {
  return cleanedList(replyBase(m), own);
}

export function replyAllTargets(m: ReplySource, own: readonly string[]): string[] {
  const fu = filled(m.meta?.followupTo);
  if (fu.length) return cleanedList(addrs(fu), own);
  return cleanedList([...replyBase(m), ...addrs(filled(m.to)), ...addrs(filled(m.cc))], own);
}

export function replyListTargets(m: ReplySource): string[] {
  const post = m.meta?.list?.post?.trim();
  return post ? [post] : [];
}

function replyToIsList(m: ReplySource): boolean {
  const post = m.meta?.list?.post?.trim().toLowerCase();
  const rt = filled(m.meta?.replyTo);
  return Boolean(post) && rt.every((p) => lower(p.addr ?? "") === post);
}

export function replyAuthorTargets(m: ReplySource, own: readonly string[]): string[] {
  const mrt = filled(m.meta?.mailReplyTo);
  if (mrt.length) return cleanedList(addrs(mrt), own);
  const rt = filled(m.meta?.replyTo);
  if (rt.length && !replyToIsList(m)) return cleanedList(addrs(rt), own);
  return cleanedList(m.from?.addr ? [m.from.addr] : [], own);
}

const SECOND_LEVELS = new Set(["co", "com", "net", "org", "ac", "gov", "ne", "or", "gv", "edu"]);

export function registrableDomain(address: string): string {
  const domain = address.slice(address.lastIndexOf("@") + 1).toLowerCase().replace(/\.+$/, "");
  const labels = domain.split(".");
  if (labels.length <= 2) return labels.join(".");
  const last = labels[labels.length - 1];
  const keep = last.length === 2 && SECOND_LEVELS.has(labels[labels.length - 2]) ? 3 : 2;
  return labels.slice(-keep).join(".");
}

export interface ReplyElsewhere {
  replyTo: string;
  from: string;
}

export function replyElsewhere(m: ReplySource, targets: readonly string[]): ReplyElsewhere | null {
  const from = m.from?.addr?.trim();
  if (!from) return null;
  const redirecting = new Set(
    [
      ...addrs(filled(m.meta?.replyTo)),
      ...addrs(filled(m.meta?.mailReplyTo)),
      ...addrs(filled(m.meta?.followupTo)),
      m.meta?.list?.post ?? "",
    ]
      .map(lower)
      .filter(Boolean),
  );
  const own = registrableDomain(from);
  const hit = targets.find((t) => redirecting.has(lower(t)) && registrableDomain(t.trim()) !== own);
  return hit ? { replyTo: hit.trim(), from } : null;
}

/** Whether the recipients typed so far include the redirected address. */
export function showsReplyElsewhere(recipients: string, record: ReplyElsewhere | null): boolean {
  if (!record) return false;
  const target = record.replyTo.toLowerCase();
  return recipients
    .split(/[,;]/)
    .map((r) => r.trim().toLowerCase())
    .some((r) => r !== "" && r.includes(target));
}

export interface QuickReplyPlan {
  to: string[];
  subject: string;
  elsewhere: ReplyElsewhere | null;
  oneClick: boolean;
}

export function quickReplyPlan(m: ReplySource, own: string): QuickReplyPlan | null {
  const to = replyTargets(m, own ? [own] : []);
  if (to.length === 0) return null;
  const elsewhere = replyElsewhere(m, to);
  return {
    to,
    subject: replySubject(m.subject, "reply"),
    elsewhere,
    oneClick: !elsewhere && m.meta?.auth?.dmarc !== "fail" && !m.meta?.fromDomain?.suspicious,
  };
}
