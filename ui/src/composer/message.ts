// The outgoing message as the composer builds it: the seed's opening values, the
// signature block, the sent body, the attachments' types and the forward switch.
import { recipientItems } from "./recipients";

export type Scheme = "smime" | "openpgp";

export interface ForwardRef {
  accountId: string;
  folder: string;
  uid: number;
  asAttachment: boolean;
  inlineBlock?: string;
  emlName?: string;
  attachmentCount?: number;
}

export interface Origin {
  accountId: string;
  folder: string;
  uid: number;
  kind: "answered" | "forwarded";
}

export interface DraftRef {
  accountId: string;
  key: string;
  messageId: string | null;
}

export interface ComposeSeed {
  to?: string;
  subject?: string;
  body?: string;
  caret?: number;
  inReplyTo?: string | null;
  references?: string[];
  encrypted?: Scheme | null;
  quote?: string;
  forward?: ForwardRef;
  origin?: Origin;
  draft?: DraftRef;
  replyToElsewhere?: { replyTo: string; from: string } | null;
}

export interface AttachmentEntry {
  name: string;
  mime: string;
  path: string;
  size: number;
}

export interface NewEmail {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  bodyText: string;
  bodyHtml: null;
  attachments: { name: string; mime: string; path: string }[];
  inReplyTo: string | null;
  references: string[];
  requestReadReceipt: boolean;
  requestDeliveryNotification: boolean;
}

/** Every seeded address becomes a chip: the typing position starts empty. */
export function openingTo(to: string | undefined): string {
  const base = (to ?? "").replace(/[,;\s]+$/, "");
  return base === "" ? "" : `${base}, `;
}

/** The signature's lines under "-- ", or null when nothing of it is left. */
export function signatureBlock(signature: string | null | undefined): string | null {
  const lines = (signature ?? "")
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((l) => l.replace(/\s+$/, ""));
  while (lines.length && lines[0] === "") lines.shift();
  if (lines.length && /^-{2,3} *$/.test(lines[0])) {
    lines.shift();
    while (lines.length && lines[0] === "") lines.shift();
  }
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  return lines.length ? ["-- ", ...lines].join("\n") : null;
}

export function bodyWithSignature(body: string, block: string | null): string {
  if (!block) return body;
  const kept = body.replace(/\s+$/, "");
  return kept === "" ? block : `${kept}\n\n${block}`;
}

const MIME: Record<string, string> = {
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  txt: "text/plain",
  csv: "text/csv",
  doc: "application/msword",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xls: "application/vnd.ms-excel",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  zip: "application/zip",
};

export function mimeFor(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "application/octet-stream";
  return MIME[name.slice(dot + 1).toLowerCase()] ?? "application/octet-stream";
}

export function baseName(p: string): string {
  const parts = p.split(/[/\\]/);
  return parts[parts.length - 1];
}

export function attachmentFor(p: string): AttachmentEntry {
  const name = baseName(p);
  return { name, mime: mimeFor(name), path: p, size: 0 };
}

export interface Draft {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  attachments: AttachmentEntry[];
  signature: string | null;
  signatureOn: boolean;
  receipt: boolean;
  dsn: boolean;
  delivery: boolean;
}

export function newEmail(d: Draft, seed: ComposeSeed | null): NewEmail {
  return {
    to: recipientItems(d.to),
    cc: recipientItems(d.cc),
    bcc: recipientItems(d.bcc),
    subject: d.subject,
    bodyText: sentBody(d),
    bodyHtml: null,
    attachments: d.attachments.map(({ name, mime, path }) => ({ name, mime, path })),
    inReplyTo: seed?.inReplyTo ?? null,
    references: seed?.references ?? [],
    requestReadReceipt: d.receipt,
    requestDeliveryNotification: d.dsn && d.delivery,
  };
}

export function sentBody(d: Pick<Draft, "body" | "signature" | "signatureOn">): string {
  return bodyWithSignature(d.body, d.signatureOn ? signatureBlock(d.signature) : null);
}

/** The forward sent along: only when the original goes attached or brings attachments. */
export function forwardArgument(f: ForwardRef | null | undefined) {
  if (!f || !(f.asAttachment || (f.attachmentCount ?? 0) > 0)) return undefined;
  return { accountId: f.accountId, folder: f.folder, uid: f.uid, asAttachment: f.asAttachment };
}

/** "Attach as .eml": the last copy of the block leaves the body, then the trailing blanks. */
export function withoutForwardBlock(body: string, block: string): string {
  const at = block === "" ? -1 : body.lastIndexOf(block);
  if (at < 0) return body;
  return (body.slice(0, at) + body.slice(at + block.length)).replace(/\s+$/, "");
}

/** "Copy into the text": the block comes back at the end unless it is still there. */
export function withForwardBlock(body: string, block: string): string {
  if (body.includes(block)) return body;
  return body.replace(/\s+$/, "") + block;
}

export type SendBlock = "sending" | "warning" | "subject" | "alone" | "attachments" | "noRecipient" | null;

export interface SendState {
  sending: boolean;
  warning: boolean;
  listSelected: boolean;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  attachments: number;
}

/** Why Send is disabled, or null when it is allowed. */
export function sendBlock(s: SendState): SendBlock {
  if (s.sending) return "sending";
  if (s.warning) return "warning";
  if (s.listSelected) {
    if (s.subject.trim() === "") return "subject";
    if ([s.to, s.cc, s.bcc].some((t) => recipientItems(t).length > 0)) return "alone";
    if (s.attachments > 0) return "attachments";
    return null;
  }
  return recipientItems(s.to).length > 0 ? null : "noRecipient";
}

/** Whether closing the window would lose something the user typed or chose. */
export function hasContent(d: Pick<Draft, "to" | "cc" | "bcc" | "subject" | "body" | "attachments">, forward: unknown): boolean {
  return [d.to, d.cc, d.bcc, d.subject, d.body].some((t) => t.trim() !== "") || d.attachments.length > 0 || Boolean(forward);
}
