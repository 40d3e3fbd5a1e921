// The whole preparation of a body for the reader's frame in one parse: inline images,
// active content, links, the reader's own folding, term marking, tracker count, remote
// content blocked (or replaced by cached copies), the sanitising pass and the policy.
import { prepareBodyDocument, type BodyLink, type InlineAttachment } from "./bodyPrepare";
import { insertPolicy, parseMail, sanitizeMail, serializeMail } from "./mailDocument";
import { blockRemoteDocumentWithUrls, remoteImageUrlsOf, replaceByCachedDocument, type CachedImage } from "./remoteContent";
import { markTermsDocument } from "./searchMarks";
import { findTrackers, summarizeTrackers, type TrackerFinding, type TrackerSummary } from "./trackers";

export interface MailPreparation {
  html: string;
  inline?: InlineAttachment[];
  nonce: string;
  linkBase: string;
  terms?: readonly string[];
  /** The reader's quote and signature folding, on the parsed document. */
  fold?: (doc: Document) => void;
  /** The back end's copies of the remote images, once the user allowed them. */
  cached?: CachedImage[] | null;
}

export interface PreparedMail {
  html: string;
  links: BodyLink[];
  hasRemote: boolean;
  remoteUrls: string[];
  trackers: TrackerSummary;
  findings: TrackerFinding[];
}

export function prepareMail(p: MailPreparation): PreparedMail {
  const doc = parseMail(p.html);
  const links = prepareBodyDocument(doc, p.inline ?? [], p.nonce, p.linkBase, false);
  p.fold?.(doc);
  if (p.terms && p.terms.length > 0) markTermsDocument(doc, p.terms);
  const findings = findTrackers(doc);
  let hasRemote: boolean;
  let remoteUrls: string[];
  if (p.cached) {
    remoteUrls = remoteImageUrlsOf(doc);
    hasRemote = remoteUrls.length > 0;
    replaceByCachedDocument(doc, p.cached);
  } else {
    // One walk finds and blocks: the banner and the frame always agree.
    ({ hasRemote, imageUrls: remoteUrls } = blockRemoteDocumentWithUrls(doc));
  }
  // The sanitising pass keeps the data-blocked-* attributes; the policy goes in last.
  sanitizeMail(doc, p.linkBase);
  insertPolicy(doc);
  return { html: serializeMail(doc), links, hasRemote, remoteUrls, trackers: summarizeTrackers(findings), findings };
}
