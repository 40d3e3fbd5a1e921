// The composer's seeds for a reply, a forward and a resend, built from the open message.
import { currentTexts } from "../i18n/texts";
import { formatLongDateTime } from "../i18n/format";
import { isWebBridge } from "../ipc/shell";
import { replySubject } from "../mail/subject";

import { replyLanguage } from "./replyLanguage";
import { emlName, forwardBlock, replyQuote } from "./replyQuote";
import { replyElsewhere, type Person, type ReplyMeta } from "./replyTargets";

export interface ReaderMessage {
  uid: number;
  from?: Person | null;
  to?: Person[] | null;
  cc?: Person[] | null;
  subject?: string | null;
  messageId?: string | null;
  references?: string[] | null;
  date?: number | null;
  bodyText?: string | null;
  bodyHtml?: string | null;
  attachments?: unknown[] | null;
  security?: { encryption?: { scheme?: string | null } | null } | null;
  meta?: ReplyMeta | null;
}

export interface SeedContext {
  accountId: string;
  folder: string;
  uiLanguage: string;
  replyPosition: "top" | "bottom";
  forwardAsAttachment: boolean;
  selection?: string | null;
}

/** The message as plain text with LF line ends: its text body, else the text of its HTML. */
export function plainTextOf(m: ReaderMessage): string {
  // Mail comes with CRLF line ends, but the quote and the forward block work on lines, and
  // the body field holds LF once edited: a CR left behind would stop the block being found.
  const text = (m.bodyText ?? "").replace(/\r\n?/g, "\n").trim();
  if (text !== "" || !m.bodyHtml) return text;
  const doc = new DOMParser().parseFromString(m.bodyHtml, "text/html");
  for (const el of Array.from(doc.querySelectorAll("style, script, head, title"))) el.remove();
  for (const br of Array.from(doc.querySelectorAll("br"))) br.replaceWith("\n");
  for (const b of Array.from(doc.querySelectorAll("p, div, li, tr, h1, h2, h3, h4, h5, h6, blockquote, pre")))
    b.append("\n");
  return (doc.body?.textContent ?? "").replace(/\r\n?/g, "\n").replace(/[ \t]+\n/g, "\n").replace(/\n{3,}/g, "\n\n").trim();
}

const scheme = (m: ReaderMessage) => m.security?.encryption?.scheme ?? null;

/** A reply's addressing without its quote: cheap, where the quote reads the whole body. */
export function replyHeads(m: ReaderMessage, to: string[]) {
  return {
    encrypted: scheme(m),
    subject: replySubject(m.subject, "reply"),
    inReplyTo: m.messageId ?? null,
    references: m.references ?? [],
    replyToElsewhere: replyElsewhere(m, to),
  };
}

export function replySeed(m: ReaderMessage, to: string[], c: SeedContext): Record<string, unknown> {
  const heads = replyHeads(m, to);
  const plain = plainTextOf(m);
  const lang = replyLanguage(m, plain, c.uiLanguage);
  const q = replyQuote({
    plainText: plain,
    selection: c.selection,
    lang,
    date: m.date,
    from: m.from,
    theSender: currentTexts().mail.view.theSender,
    position: c.replyPosition,
  });
  return {
    encrypted: heads.encrypted,
    quote: heads.encrypted ? q.body : undefined,
    subject: heads.subject,
    to: to.join(", "),
    inReplyTo: heads.inReplyTo,
    references: heads.references,
    body: q.body,
    caret: q.caret,
    origin: { accountId: c.accountId, folder: c.folder, uid: m.uid, kind: "answered" },
    replyToElsewhere: heads.replyToElsewhere,
  };
}

function forwardText(m: ReaderMessage): string {
  const v = currentTexts().mail.view;
  return forwardBlock({
    from: m.from,
    to: m.to,
    subject: m.subject,
    dateText: formatLongDateTime(m.date ?? null),
    plainText: plainTextOf(m),
    theSender: v.theSender,
    labels: { header: v.forwardHeader, from: v.forwardFrom, date: v.forwardDate, subject: v.forwardSubject, to: v.forwardTo },
  });
}

export function forwardSeed(m: ReaderMessage, c: SeedContext): Record<string, unknown> {
  const block = forwardText(m);
  return {
    encrypted: scheme(m),
    subject: replySubject(m.subject, "forward"),
    to: "",
    inReplyTo: null,
    body: c.forwardAsAttachment ? "" : block,
    origin: { accountId: c.accountId, folder: c.folder, uid: m.uid, kind: "forwarded" },
    forward: {
      accountId: c.accountId,
      folder: c.folder,
      uid: m.uid,
      asAttachment: c.forwardAsAttachment,
      inlineBlock: block,
      emlName: emlName(m.subject),
      attachmentCount: m.attachments?.length ?? 0,
    },
  };
}

/** A failed delivery sent again: the same message to the refused recipients, corrected by the user. */
export function resendSeed(m: ReaderMessage, failed: string[], c: Pick<SeedContext, "accountId" | "folder">): Record<string, unknown> {
  const encrypted = scheme(m);
  const refs = m.references ?? [];
  const body = plainTextOf(m);
  const attachments = m.attachments?.length ?? 0;
  return {
    encrypted,
    quote: encrypted ? body : undefined,
    subject: m.subject ?? "",
    to: failed.join(", "),
    inReplyTo: refs.length ? refs[refs.length - 1] : null,
    references: refs.slice(0, -1),
    body,
    forward:
      !isWebBridge() && attachments > 0
        ? { accountId: c.accountId, folder: c.folder, uid: m.uid, asAttachment: false, inlineBlock: "", emlName: emlName(m.subject), attachmentCount: attachments }
        : undefined,
  };
}

