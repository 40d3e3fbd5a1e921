// What happens to a reply to encrypted mail: encrypted, or sent in the clear and why.
import { Lock, ShieldAlert } from "lucide-react";
import { useTexts } from "../i18n/texts";
import type { Verdict } from "./protection";

const SCHEME_NAMES = { smime: "S/MIME", openpgp: "OpenPGP" } as const;

export function ProtectionBanner(p: {
  verdict: Verdict | null;
  quoteRemoved: boolean;
  onRemoveQuote: () => void;
  draftNote: boolean;
}) {
  const t = useTexts().security.reply;
  const v = p.verdict;
  if (!v) return null;
  if (v.kind === "checking")
    return (
      <div role="status" data-protection="checking" className="px-3 py-1.5 text-[13px] opacity-80">
        {t.checking}
      </div>
    );
  const note = p.draftNote && <p className="text-[12px] opacity-80">{t.draftNotOnServer}</p>;
  if (v.kind === "encrypt")
    return (
      <div role="status" data-protection="encrypt" className="flex flex-col gap-0.5 bg-emerald-50 px-3 py-1.5 text-[13px] text-emerald-900 dark:bg-emerald-900/30 dark:text-emerald-300">
        <span className="flex items-center gap-1" title={t.willEncryptWhy}>
          <Lock size={14} aria-hidden /> {t.willEncrypt(SCHEME_NAMES[v.scheme])}
        </span>
        {v.selfUnreadable && <span>{t.selfUnreadable}</span>}
        {note}
      </div>
    );
  if (!v.unavailable && v.missing.length === 0)
    return (
      <div role="status" data-protection="pending" className="flex flex-col gap-0.5 px-3 py-1.5 text-[13px]">
        <span>{t.noRecipient}</span>
        {note}
      </div>
    );
  return (
    <div role="status" data-protection="warn" className="flex flex-col gap-1 bg-amber-50 px-3 py-1.5 text-[13px] text-amber-900 dark:bg-amber-900/20 dark:text-amber-200">
      <span className="flex items-center gap-1">
        <ShieldAlert size={14} aria-hidden /> {v.unavailable ? t.unavailable : t.missing(v.missing.join(", "))}
      </span>
      <span>{p.quoteRemoved ? t.quoteRemovedStill : t.quoteWarning}</span>
      {!p.quoteRemoved && (
        <button type="button" className="btn-soft self-start" onClick={p.onRemoveQuote}>
          {t.removeQuote}
        </button>
      )}
      {note}
    </div>
  );
}
