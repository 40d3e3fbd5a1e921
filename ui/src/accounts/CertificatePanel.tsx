// The offer to accept a server certificate the connection test refused, with what the person
// checks first: the certificate, its key and, when it replaces one the account had accepted, that key.
import { useEffect, useRef } from "react";
import { formatLongDateTime } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import type { RefusedCertificate } from "./setupWizard";

interface Props {
  certificate?: RefusedCertificate | null;
  acceptLabel: string;
  onAccept: () => void;
  busy: boolean;
}

export function CertificatePanel({ certificate, acceptLabel, onAccept, busy }: Props) {
  const p = useTexts().setup.password;
  const ref = useRef<HTMLDivElement>(null);
  // It appears under the form: brought into view, the accept button with it.
  useEffect(() => ref.current?.scrollIntoView?.({ block: "nearest" }), []);
  const changed = Boolean(certificate?.pinnedKey);
  return (
    <div ref={ref} data-panel="certificate" className="rounded-lg border border-amber-300 bg-amber-50 p-3 text-[13px] text-amber-900 dark:border-amber-800 dark:bg-amber-900/30 dark:text-amber-100">
      <p className="font-semibold">{changed ? p.certChangedTitle : p.certTitle}</p>
      <p>{changed ? p.certChangedBody : p.certBody}</p>
      {certificate && (
        <dl data-certificate className="mt-2 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5 text-[12.5px]">
          <dt className="font-semibold">{p.certSubject}</dt>
          <dd dir="auto" className="min-w-0 break-words">{certificate.subject}</dd>
          <dt className="font-semibold">{p.certIssuer}</dt>
          <dd dir="auto" className="min-w-0 break-words">{certificate.issuer}</dd>
          <dt className="font-semibold">{p.certValidity}</dt>
          <dd>{p.certValidRange(formatLongDateTime(certificate.notBefore), formatLongDateTime(certificate.notAfter))}</dd>
          <dt className="font-semibold">{p.certFingerprint}</dt>
          <dd className="min-w-0 break-all font-mono text-[11.5px]">{certificate.sha256}</dd>
          {certificate.publicKey && (
            <>
              <dt className="font-semibold">{p.certKey}</dt>
              <dd className="min-w-0 break-all font-mono text-[11.5px]">{certificate.publicKey}</dd>
            </>
          )}
          {changed && (
            <>
              <dt className="font-semibold">{p.certReplacedKey}</dt>
              <dd className="min-w-0 break-all font-mono text-[11.5px]">{certificate.pinnedKey}</dd>
            </>
          )}
        </dl>
      )}
      <p className="mt-1">{p.certPin}</p>
      <button type="button" className="btn-primary mt-2" disabled={busy} onClick={onAccept}>
        {acceptLabel}
      </button>
    </div>
  );
}
