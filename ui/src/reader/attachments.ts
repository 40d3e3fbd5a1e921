// What a message carries besides its body: the files worth listing, the transfer packages
// and the messages enclosed as attachments.
import { unreadableEncrypted, type MailSecurity } from "./security";

export interface EmailAddress {
  name?: string | null;
  addr?: string | null;
}

export interface AttachedMessage {
  from?: EmailAddress | null;
  to?: EmailAddress[] | null;
  cc?: EmailAddress[] | null;
  subject?: string | null;
  date?: number | null;
  bodyText?: string | null;
  bodyHtml?: string | null;
  attachments?: Attachment[] | null;
}

export interface Attachment {
  name: string;
  mime: string;
  size: number;
  contentId?: string | null;
  contentBase64?: string | null;
  message?: AttachedMessage | null;
}

export interface AttachmentCarrier {
  bodyHtml?: string | null;
  attachments?: Attachment[] | null;
  calendar?: unknown;
  security?: unknown;
}

/** An attachment with its place in the message's list (what "fetch_attachment" asks for). */
export interface Indexed {
  attachment: Attachment;
  index: number;
}

export const AUTO_INSPECT_LIMIT = 8 * 1024 * 1024;
export const MAX_ENCLOSED_DEPTH = 8;

function normaliseCid(raw: string): string {
  return raw.replace(/[<>]/g, "").trim().toLowerCase();
}

/** The content ids the HTML body shows through "cid:" references. */
export function referencedCids(html: string | null | undefined): Set<string> {
  const out = new Set<string>();
  if (!html) return out;
  for (const m of html.matchAll(/cid:([^"'()\s>]+)/gi)) {
    let ref = m[1];
    try {
      ref = decodeURIComponent(ref);
    } catch {
      // A malformed escape is kept as written.
    }
    out.add(normaliseCid(ref));
  }
  return out;
}

function isCalendarFile(a: Attachment): boolean {
  const mime = (a.mime ?? "").toLowerCase();
  return mime === "text/calendar" || mime === "application/ics" || (a.name ?? "").toLowerCase().endsWith(".ics");
}

/** The attachments a reader lists: inline images drawn in the body and the invitation's own file left out. */
export function visibleAttachments(m: AttachmentCarrier): Indexed[] {
  const cids = referencedCids(m.bodyHtml);
  const hasCalendar = m.calendar !== undefined && m.calendar !== null;
  // An encrypted message's payload (smime.p7m) is the message itself, unreadable without the key.
  const payload = unreadableEncrypted(m) ? (m.security as MailSecurity).encryption?.payloadAttachment : null;
  return (m.attachments ?? [])
    .map((attachment, index) => ({ attachment, index }))
    .filter(({ index }) => index !== payload)
    .filter(({ attachment: a }) => !(a.contentId && cids.has(normaliseCid(a.contentId))))
    .filter(({ attachment: a }) => !(hasCalendar && isCalendarFile(a)));
}

export function isTransferPackage(a: Attachment): boolean {
  return (a.name ?? "").toLowerCase().endsWith(".vltr");
}

export function inspectsAutomatically(a: Attachment): boolean {
  return Boolean(a.contentBase64) || a.size <= AUTO_INSPECT_LIMIT;
}

export interface EnclosedItem {
  message: AttachedMessage;
  /** Its files: neither messages nor images its own HTML draws. */
  files: Attachment[];
  folded: boolean;
  inner: EnclosedItem[];
  /** Its index in the enclosing list. */
  index: number;
}

/** The enclosed messages of an attachment list, nested at most eight levels, folded below the first. */
export function enclosedItems(attachments: Attachment[] | null | undefined, depth = 0): EnclosedItem[] {
  if (depth >= MAX_ENCLOSED_DEPTH) return [];
  const out: EnclosedItem[] = [];
  (attachments ?? []).forEach((a, index) => {
    const message = a.message;
    if (!message) return;
    const own = message.attachments ?? [];
    const cids = referencedCids(message.bodyHtml);
    const files = own.filter((f) => !f.message && !(f.contentId && cids.has(normaliseCid(f.contentId))));
    out.push({ message, files, folded: depth > 0, inner: enclosedItems(own, depth + 1), index });
  });
  return out;
}

/** "{name} <{addr}>", or the address alone. */
export function addressText(a: EmailAddress | null | undefined): string {
  if (!a) return "";
  const addr = a.addr ?? "";
  return a.name && addr ? `${a.name} <${addr}>` : addr || a.name || "";
}
