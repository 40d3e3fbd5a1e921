// What the back end found about a message's protection, as badges; and the merge of a
// decrypted body into the open message, for this view only.
import { currentTexts } from "../i18n/texts";
import type { EmailDetail } from "../mailbox/types";

export interface SignatureCheck {
  scheme: "smime" | "openpgp" | string;
  status: "verified" | "unverifiable" | "invalid" | string;
  reason?: string | null;
  signerName?: string | null;
  signerEmail?: string | null;
  fingerprint?: string | null;
  issuer?: string | null;
  serial?: string | null;
  validFrom?: number | null;
  validUntil?: number | null;
  signedAt?: number | null;
  algorithm?: string | null;
  detail?: string | null;
  partial?: boolean | null;
}

export interface Encryption {
  scheme: "smime" | "openpgp" | string;
  recipients?: string[] | null;
  canDecrypt?: boolean | null;
  payloadAttachment?: number | null;
  inline?: boolean | null;
  decrypted?: boolean;
  unprotected?: boolean;
}

export interface MailSecurity {
  signature?: SignatureCheck | null;
  encryption?: Encryption | null;
  autocrypt?: { addr: string; preferEncrypt?: string | null; fingerprint?: string | null; keydata?: string | null } | null;
}

export interface DecryptedMail {
  bodyText?: string | null;
  bodyHtml?: string | null;
  attachments?: unknown[] | null;
  signature?: SignatureCheck | null;
  integrity?: boolean | null;
}

export type Tone = "verified" | "unverifiable" | "invalid" | "encrypted";

export interface Badge {
  tone: Tone;
  label: string;
  reason: string;
}

export const REASONS = [
  "trusted", "unknownIssuer", "untrustedCert", "expired", "revoked", "addressMismatch", "unknownKey",
  "untrustedKey", "unsupported", "noVerifier", "badSignature", "digestMismatch", "malformed", "partial",
] as const;

export function schemeName(scheme: string | null | undefined): string {
  return scheme === "smime" ? "S/MIME" : "OpenPGP";
}

export function fingerprintText(raw: string | null | undefined): string {
  const f = (raw ?? "").trim().toUpperCase();
  if (f.includes(":") || !/^[0-9A-F]+$/.test(f)) return f;
  return f.replace(/(.{4})(?=.)/g, "$1 ");
}

export function signatureBadge(s: SignatureCheck): Badge {
  const t = currentTexts().security;
  const signer = s.signerName?.trim() || s.signerEmail?.trim() || null;
  const reasons = t.reasons as Record<string, string>;
  const code = s.reason ?? "malformed";
  let reason = reasons[code] ?? reasons.malformed;
  if (s.partial && code !== "partial") reason = `${reason} ${reasons.partial}`;
  const effective = s.status === "verified" && (code !== "trusted" || s.partial) ? "unverifiable" : s.status;
  if (effective === "verified") return { tone: "verified", label: t.signedBy(signer ?? "?"), reason };
  if (effective === "invalid") return { tone: "invalid", label: t.invalidSignature, reason };
  if (s.partial && code === "partial") return { tone: "unverifiable", label: signer ? t.signedPartBy(signer) : t.signedPart, reason };
  return { tone: "unverifiable", label: signer ? t.signedUnverifiable(signer) : t.signatureUnverifiable, reason };
}

export function encryptionBadge(e: Encryption): Badge {
  const t = currentTexts().security;
  const name = schemeName(e.scheme);
  if (e.unprotected) return { tone: "unverifiable", label: t.encryptedUnprotected(name), reason: t.unprotectedWhy };
  const reason = e.scheme === "smime" ? t.smimeOnOpen : e.canDecrypt ? t.canDecrypt : t.noDecryptHere;
  return { tone: "encrypted", label: t.encrypted(name), reason };
}

export function badges(s: MailSecurity | null | undefined): Badge[] {
  const out: Badge[] = [];
  if (s?.signature) out.push(signatureBadge(s.signature));
  if (s?.encryption) out.push(encryptionBadge(s.encryption));
  return out;
}

/** The Autocrypt key is offered only when no other signature already vouches for the sender. */
export function offersAutocrypt(s: MailSecurity | null | undefined): boolean {
  if (!s?.autocrypt) return false;
  const sig = s.signature;
  return !sig || (sig.scheme === "openpgp" && sig.reason === "unknownKey");
}

/** The address inside angle brackets, else the first token with an at sign; lower-cased. */
export function addressOfText(text: string | null | undefined): string | null {
  const t = text ?? "";
  const bracket = /<([^<>]*@[^<>]*)>/.exec(t);
  if (bracket) return bracket[1].trim().toLowerCase();
  const token = t.split(/\s+/).find((w) => w.includes("@"));
  return token ? token.toLowerCase() : null;
}

export interface PackageSummary {
  verified: boolean;
  signature?: { valid: boolean; trust?: string | null; signerUid?: string | null; signerFingerprint?: string | null } | null;
}

export function transferVerdict(p: PackageSummary, senderAddr: string | null | undefined): Badge {
  const t = currentTexts().security.transfer;
  if (!p.verified) return { tone: "invalid", label: t.altered, reason: t.alteredWhy };
  const sig = p.signature;
  if (!sig) return { tone: "unverifiable", label: t.unsigned, reason: t.unsignedWhy };
  if (!sig.valid) return { tone: "invalid", label: t.invalid, reason: t.invalidWhy };
  if (sig.trust === "self") return { tone: "verified", label: t.self, reason: t.selfWhy };
  const signer = sig.signerUid || fingerprintText(sig.signerFingerprint);
  const trusted = sig.trust === "ultimate" || sig.trust === "full" || sig.trust === "directory";
  const sender = (senderAddr ?? "").trim().toLowerCase();
  if (trusted && sender !== "" && addressOfText(sig.signerUid) === sender) return { tone: "verified", label: t.verifiedSender(signer), reason: t.verifiedSenderWhy };
  if (trusted) return { tone: "unverifiable", label: t.signedBy(signer), reason: t.signedByWhy };
  return { tone: "unverifiable", label: t.unverifiedSender(signer), reason: t.unverifiedSenderWhy };
}

export interface MessageRef {
  accountId: string;
  folder: string;
  uid: number;
  messageId?: string | null;
}

/** Arrived encrypted and not decrypted here: the person cannot read it, so nothing offers to
 *  answer or react to it, and its encrypted payload is no file of theirs. */
export function unreadableEncrypted(m: object): boolean {
  const enc = ((m as { security?: MailSecurity | null }).security ?? null)?.encryption;
  return Boolean(enc) && !enc!.decrypted;
}

/** Whether a decryption made for `ref` belongs to the message shown now. */
export function sameMessage(ref: MessageRef, shown: MessageRef): boolean {
  if (ref.accountId !== shown.accountId || ref.folder !== shown.folder || ref.uid !== shown.uid) return false;
  return !ref.messageId || !shown.messageId || ref.messageId === shown.messageId;
}

/** The open message with the decrypted content in place; nothing of it is stored. */
export function mergeDecrypted(detail: EmailDetail, mail: DecryptedMail): EmailDetail {
  const security = (detail.security ?? {}) as MailSecurity;
  const integrity = Boolean(mail.integrity);
  return {
    ...detail,
    bodyText: mail.bodyText ?? null,
    bodyHtml: mail.bodyHtml ?? null,
    attachments: mail.attachments ?? [],
    noRemoteContent: !integrity,
    security: {
      ...security,
      signature: mail.signature ?? security.signature ?? null,
      encryption: security.encryption
        ? { ...security.encryption, payloadAttachment: null, decrypted: true, unprotected: !integrity }
        : null,
    },
  };
}

/** The standard base64 of a text's UTF-8 bytes. */
export function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}
