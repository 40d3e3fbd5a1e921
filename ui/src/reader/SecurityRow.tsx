// The badges under the sender block: signature (with its details), encryption, the
// decryption of S/MIME mail on opening and of OpenPGP mail on demand, the Autocrypt offer.
import { KeyRound, Loader2, Lock, LockOpen, ShieldAlert, ShieldCheck, ShieldX } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { localeTag } from "../i18n/languages";
import { currentLocale } from "../i18n/store";
import { currentTexts, useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { confirm } from "../lib/confirm";
import { useFocusTrap } from "../lib/focusTrap";
import { useLayer } from "../lib/layers";
import type { EmailDetail } from "../mailbox/types";
import { useMailStore } from "../stores/mail";
import { toast } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import type { PlaceProps } from "./places";
import {
  encryptionBadge,
  fingerprintText,
  mergeDecrypted,
  offersAutocrypt,
  sameMessage,
  schemeName,
  signatureBadge,
  utf8Base64,
  type Badge,
  type DecryptedMail,
  type MailSecurity,
  type MessageRef,
  type SignatureCheck,
  type Tone,
} from "./security";

const TONE_CLASS: Record<Tone, string> = {
  verified: "bg-emerald-50 text-emerald-800 border-emerald-200 dark:bg-emerald-900/30 dark:text-emerald-300 dark:border-emerald-900/40",
  unverifiable: "bg-amber-50 text-amber-900 border-amber-200 dark:bg-amber-900/20 dark:text-amber-200 dark:border-amber-900/40",
  invalid: "bg-rose-50 text-rose-800 border-rose-200 dark:bg-rose-900/30 dark:text-rose-300 dark:border-rose-900/40",
  encrypted: "bg-violet-50 text-violet-800 border-violet-200 dark:bg-violet-500/15 dark:text-violet-300 dark:border-violet-500/30",
};

function ToneIcon({ tone }: { tone: Tone }) {
  if (tone === "verified") return <ShieldCheck size={14} aria-hidden />;
  if (tone === "invalid") return <ShieldX size={14} aria-hidden />;
  if (tone === "encrypted") return <Lock size={14} aria-hidden />;
  return <ShieldAlert size={14} aria-hidden />;
}

type SmimeState = { busy: true } | { code: string; detail: string | null } | null;

interface Message extends EmailDetail {
  from?: { addr?: string | null } | null;
  messageId?: string | null;
  bodyText?: string | null;
  attachments?: { name?: string; contentBase64?: string | null }[] | null;
  security?: MailSecurity | null;
}

/** The open message's ref as the mailbox store holds it now. */
function shownRef(): MessageRef | null {
  const s = useMailStore.getState();
  const m = s.currentEmail as Message | null;
  if (!m || !s.currentAccountId || !s.openFolder) return null;
  return { accountId: s.currentAccountId, folder: s.openFolder, uid: m.uid, messageId: m.messageId ?? null };
}

function merge(ref: MessageRef, mail: DecryptedMail): boolean {
  const now = shownRef();
  const open = useMailStore.getState().currentEmail;
  if (!now || !open || !sameMessage(ref, now)) return false;
  useMailStore.setState({ currentEmail: mergeDecrypted(open, mail) });
  return true;
}

async function payloadOf(ref: MessageRef, m: Message): Promise<string | null> {
  const index = m.security?.encryption?.payloadAttachment;
  if (index === null || index === undefined) return null;
  const a = m.attachments?.[index];
  if (!a) return null;
  if (a.contentBase64) return a.contentBase64;
  return api.fetchAttachment(ref.accountId, ref.folder, ref.uid, index, a.name ?? "");
}

export function SecurityRow({ message, accountId, folder }: PlaceProps) {
  const m = message as Message;
  const t = useTexts().security;
  const sec = m.security ?? null;
  const ref: MessageRef = { accountId, folder, uid: m.uid, messageId: m.messageId ?? null };
  const refKey = `${accountId}\0${folder}\0${m.uid}\0${m.messageId ?? ""}`;
  const [details, setDetails] = useState(false);
  const [busy, setBusy] = useState<null | "decrypt" | "key">(null);
  const [smime, setSmime] = useState<SmimeState>(null);
  const settingsOpen = useUiStore((s) => s.settingsOpen);
  const enc = sec?.encryption ?? null;
  const attempted = useRef<string | null>(null);

  useEffect(() => {
    setDetails(false);
    setBusy(null);
    setSmime(null);
    attempted.current = null;
  }, [refKey]);

  // S/MIME mail is decrypted on opening; again after the settings close (a certificate may have come).
  useEffect(() => {
    if (settingsOpen) {
      attempted.current = null;
      return;
    }
    if (enc?.scheme !== "smime" || enc.decrypted || attempted.current === refKey) return;
    attempted.current = refKey;
    setSmime({ busy: true });
    let alive = true;
    void (async () => {
      let next: SmimeState;
      try {
        const data = await payloadOf(ref, m);
        if (!data) next = { code: "malformed", detail: null };
        else {
          const r = (await api.decryptSmimeMail(data, m.from?.addr ?? null)) as { mail?: DecryptedMail | null; error?: string; detail?: string };
          if (r?.mail) {
            if (alive) merge(ref, r.mail);
            next = null;
          } else next = { code: r?.error ?? "malformed", detail: r?.detail ?? null };
        }
      } catch (e) {
        next = { code: "malformed", detail: errorText(e) };
      }
      if (alive) setSmime(next);
    })();
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refKey, enc?.scheme, enc?.decrypted, settingsOpen]);

  const decryptPgp = async () => {
    setBusy("decrypt");
    try {
      const data = enc?.inline ? utf8Base64(m.bodyText ?? "") : await payloadOf(ref, m);
      if (!data) throw currentTexts().security.reasons.malformed;
      const mail = (await api.decryptOpenpgpMail(data, Boolean(enc?.inline), m.from?.addr ?? null)) as DecryptedMail;
      merge(ref, mail);
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    }
    setBusy(null);
  };

  const importKey = async () => {
    const offer = sec?.autocrypt;
    if (!offer) return;
    setBusy("key");
    try {
      let r = (await api.importAutocryptKey(accountId, folder, m.uid, null)) as { status: string; reason?: string; fingerprint?: string; current?: string; offered?: string };
      if (r.status === "confirmReplace") {
        const ok = await confirm(t.keyReplaceBody(offer.addr, fingerprintText(r.current), fingerprintText(r.offered)), {
          title: t.keyReplaceTitle,
          kind: "warning",
          okLabel: t.keyReplaceOk,
          cancelLabel: currentTexts().mail.cancel,
        });
        if (!ok) return;
        r = (await api.importAutocryptKey(accountId, folder, m.uid, r.offered ?? null)) as typeof r;
      }
      if (r.status === "refused") {
        const texts = t.keyRefused as Record<string, string>;
        toast(texts[r.reason ?? "malformed"] ?? texts.malformed, { tone: "error" });
      } else if (r.status === "imported") {
        toast(t.keyAdded(fingerprintText(r.fingerprint)));
        if (sec?.signature) {
          const fresh = (await api.reverifyEmail(accountId, folder, m.uid)) as Message;
          const now = shownRef();
          const open = useMailStore.getState().currentEmail;
          if (now && open && sameMessage(ref, now) && fresh?.security) useMailStore.setState({ currentEmail: { ...open, security: fresh.security } });
        }
      }
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    } finally {
      setBusy(null);
    }
  };

  const sigBadge = sec?.signature ? signatureBadge(sec.signature) : null;
  const encBadge = enc ? encryptionBadge(enc) : null;
  const autocrypt = offersAutocrypt(sec);
  if (!sigBadge && !encBadge && !autocrypt) return null;
  const smimeFailure = smime && "code" in smime ? smime : null;
  const failureTexts = t.smimeFailure as Record<string, string | ((d: string) => string)>;
  const failureText = (code: string, detail: string | null) => {
    if (code === "unsupported") return t.smimeFailure.unsupported(detail || "?");
    const f = failureTexts[code];
    return typeof f === "string" ? f : t.smimeFailure.other;
  };

  return (
    <div data-security className="mt-3 flex flex-wrap items-center gap-2 text-[12px]">
      {sigBadge && (
        <button type="button" className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 ${TONE_CLASS[sigBadge.tone]}`} title={`${sigBadge.reason} — ${t.details.open}`} onClick={() => setDetails(true)}>
          <ToneIcon tone={sigBadge.tone} />
          {sigBadge.label}
        </button>
      )}
      {encBadge && (
        <span className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 ${TONE_CLASS[encBadge.tone]}`} title={encBadge.reason}>
          {enc?.decrypted ? <LockOpen size={14} aria-hidden /> : <Lock size={14} aria-hidden />}
          {encBadge.label}
        </span>
      )}
      {enc?.scheme === "openpgp" && enc.canDecrypt && !enc.decrypted && (
        <button type="button" className="btn-soft" disabled={busy !== null} onClick={() => void decryptPgp()}>
          {busy === "decrypt" ? (
            <>
              <Loader2 size={12} className="animate-spin" aria-hidden /> {t.decrypting}
            </>
          ) : (
            t.decrypt
          )}
        </button>
      )}
      {smime && "busy" in smime && (
        <span className="inline-flex items-center gap-1">
          <Loader2 size={12} className="animate-spin" aria-hidden /> {t.decryptingOnOpen}
        </span>
      )}
      {smimeFailure && (
        <span role="alert" className="text-rose-700">
          {failureText(smimeFailure.code, smimeFailure.detail)}
          {(smimeFailure.code === "noCertificate" || smimeFailure.code === "notRecipient") && (
            <button type="button" className="ml-2 underline" onClick={() => useUiStore.getState().openSettings("certificates")}>
              {t.importCertificate}
            </button>
          )}
        </span>
      )}
      {autocrypt && (
        <span className="inline-flex items-center gap-1">
          <KeyRound size={14} aria-hidden />
          {t.autocrypt(sec!.autocrypt!.addr)}
          <button type="button" className="underline" disabled={busy !== null} onClick={() => void importKey()}>
            {t.addKey}
          </button>
        </span>
      )}
      {enc?.decrypted && (
        <p className="w-full text-[color:var(--text-secondary)]">
          {t.decryptedNotice}
          {enc.unprotected && <span className="block">{t.unprotectedWhy}</span>}
        </p>
      )}
      {details && sigBadge && sec?.signature && <DetailsDialog badge={sigBadge} sig={sec.signature} recipients={enc?.recipients ?? []} onClose={() => setDetails(false)} />}
    </div>
  );
}

const HEXISH = /^[0-9A-Fa-f:\s]{16,}$/;

function dateText(seconds: number | null | undefined): string | null {
  if (!seconds) return null;
  return new Intl.DateTimeFormat(localeTag(currentLocale()), { day: "numeric", month: "long", year: "numeric" }).format(new Date(seconds * 1000));
}

function DetailsDialog({ badge, sig, recipients, onClose }: { badge: Badge; sig: SignatureCheck; recipients: string[]; onClose: () => void }) {
  const t = useTexts().security.details;
  const ref = useRef<HTMLDivElement | null>(null);
  useLayer(true, onClose);
  useFocusTrap(ref, true, { onClose });
  const from = dateText(sig.validFrom);
  const until = dateText(sig.validUntil);
  const rows: [string, string | null | undefined][] = [
    [t.standard, schemeName(sig.scheme)],
    [t.coverage, sig.partial ? t.partOnly : null],
    [t.signer, sig.signerName],
    [t.address, sig.signerEmail],
    [t.signedOn, dateText(sig.signedAt)],
    [t.issuer, sig.issuer],
    [t.validity, from && until ? t.validityRange(from, until) : null],
    [t.serial, sig.serial],
    [t.algorithm, sig.algorithm],
    [sig.scheme === "smime" ? t.certFingerprint : t.keyFingerprint, sig.fingerprint ? fingerprintText(sig.fingerprint) : null],
    [t.detail, sig.detail],
    [t.encryptedFor, recipients.length ? recipients.join(", ") : null],
  ];
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} role="dialog" aria-modal="true" aria-labelledby="sig-details-title" className="w-[min(560px,calc(100vw-24px))] rounded-2xl bg-[color:var(--surface,#fff)] p-5 shadow-xl">
        <div className="flex items-center gap-3">
          <span className={`rounded-full border p-2 ${TONE_CLASS[badge.tone]}`}>
            <ToneIcon tone={badge.tone} />
          </span>
          <div className="flex-1">
            <h2 id="sig-details-title" className="font-semibold">
              {t.title}
            </h2>
            <p className="text-[13px]">{badge.label}</p>
          </div>
          <button type="button" className="btn-ghost" onClick={onClose}>
            {t.close}
          </button>
        </div>
        <p className={`mt-3 rounded-lg border px-3 py-2 text-[13px] ${TONE_CLASS[badge.tone]}`}>{badge.reason}</p>
        <dl className="mt-3 grid grid-cols-1 gap-x-4 gap-y-1 text-[13px] sm:grid-cols-[max-content_1fr]">
          {rows
            .filter(([, value]) => value)
            .map(([label, value]) => (
              <div key={label} className="contents">
                <dt className="text-[color:var(--text-secondary)]">{label}</dt>
                <dd className={HEXISH.test(value as string) ? "break-all font-mono text-[12px]" : "break-words"}>{value}</dd>
              </div>
            ))}
        </dl>
      </div>
    </div>
  );
}
