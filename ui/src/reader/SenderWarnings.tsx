// The warnings box of an open message: a sender that failed verification, a
// look-alike domain. The reader and the conversation's bubbles show the same box.
import { AlertTriangle, ShieldAlert } from "lucide-react";
import { useTexts } from "../i18n/texts";

export interface WarningMeta {
  auth?: { dmarc?: string | null } | null;
  fromDomain?: { shown?: string | null; suspicious?: boolean | null } | null;
}

export function SenderWarnings({ meta, fromAddr }: { meta: WarningMeta | null | undefined; fromAddr: string | null | undefined }) {
  const t = useTexts();
  const dmarcFail = meta?.auth?.dmarc === "fail";
  const suspicious = Boolean(meta?.fromDomain?.suspicious);
  if (!dmarcFail && !suspicious) return null;
  return (
    <div role="alert" className="mt-3 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-[13px] text-amber-900 dark:border-amber-900/40 dark:bg-amber-900/20 dark:text-amber-200">
      {dmarcFail && (
        <p className="flex items-center gap-1.5">
          <ShieldAlert size={14} aria-hidden />
          <b>{t.mail.meta.dmarcFail}</b> {t.mail.meta.dmarcFailHint(meta?.fromDomain?.shown ?? fromAddr?.split("@").pop() ?? "")}
        </p>
      )}
      {suspicious && (
        <p className="flex items-center gap-1.5">
          <AlertTriangle size={14} aria-hidden />
          {t.mail.meta.idnSuspicious}
        </p>
      )}
    </div>
  );
}
