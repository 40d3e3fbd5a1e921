// The offer to accept the server certificates the connection test refused, with what the person
// checks first: each certificate the click accepts (the incoming and the outgoing server's when
// they differ), its key and, when it replaces one the account had accepted, that key.
import { Fragment, useEffect, useRef } from "react";
import { formatLongDateTime } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import type { RefusedCertificate } from "./setupWizard";

interface Props {
  certificates: RefusedCertificate[];
  /** The button's words for one certificate and for two. */
  acceptLabels: { one: string; both: string };
  onAccept: () => void;
  busy: boolean;
}

/** One entry per distinct certificate: the same one sent by both servers is shown once. */
export function shownCertificates(certificates: RefusedCertificate[]) {
  const out: { certificate: RefusedCertificate; sides: RefusedCertificate[] }[] = [];
  for (const c of certificates) {
    const same = out.find((o) => o.certificate.sha256 === c.sha256);
    if (same) same.sides.push(c);
    else out.push({ certificate: c, sides: [c] });
  }
  return out;
}

/** Hex pairs joined by colons, with a line break allowed after each colon and nowhere else. */
function Hex({ text }: { text: string }) {
  const parts = text.split(":");
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && (
            <>
              :<wbr />
            </>
          )}
        </Fragment>
      ))}
    </>
  );
}

export function CertificatePanel({ certificates, acceptLabels, onAccept, busy }: Props) {
  const p = useTexts().setup.password;
  const ref = useRef<HTMLDivElement>(null);
  // It appears under the form: brought into view, the accept button with it.
  useEffect(() => ref.current?.scrollIntoView?.({ block: "nearest" }), []);
  const changed = certificates.some((c) => Boolean(c.pinnedKey));
  const shown = shownCertificates(certificates);
  const sideLabel = (sides: RefusedCertificate[]) => {
    const incoming = sides.find((s) => s.side === "incoming")?.server;
    const outgoing = sides.find((s) => s.side === "outgoing")?.server;
    if (incoming && outgoing) return p.certBothSides(incoming, outgoing);
    if (incoming) return p.certIncoming(incoming);
    if (outgoing) return p.certOutgoing(outgoing);
    return null;
  };
  const hex = "min-w-0 break-normal font-mono text-[11.5px]";
  return (
    <div ref={ref} data-panel="certificate" className="rounded-lg border border-amber-300 bg-amber-50 p-3 text-[13px] text-amber-900 dark:border-amber-800 dark:bg-amber-900/30 dark:text-amber-100">
      <p className="font-semibold">{changed ? p.certChangedTitle : p.certTitle}</p>
      <p>{changed ? p.certChangedBody : p.certBody}</p>
      {shown.map(({ certificate, sides }) => {
        const label = sideLabel(sides);
        return (
          <section key={certificate.sha256} data-certificate-of={sides.map((s) => s.side ?? "").join(" ").trim() || undefined} className="mt-2">
            {label && <p className="font-semibold">{label}</p>}
            <dl data-certificate className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5 text-[12.5px]">
              <dt className="font-semibold">{p.certSubject}</dt>
              <dd dir="auto" className="min-w-0 break-words">{certificate.subject}</dd>
              <dt className="font-semibold">{p.certIssuer}</dt>
              <dd dir="auto" className="min-w-0 break-words">{certificate.issuer}</dd>
              <dt className="font-semibold">{p.certValidity}</dt>
              <dd>{p.certValidRange(formatLongDateTime(certificate.notBefore), formatLongDateTime(certificate.notAfter))}</dd>
              <dt className="font-semibold">{p.certFingerprint}</dt>
              <dd className={hex}><Hex text={certificate.sha256} /></dd>
              {certificate.publicKey && (
                <>
                  <dt className="font-semibold">{p.certKey}</dt>
                  <dd className={hex}><Hex text={certificate.publicKey} /></dd>
                </>
              )}
              {certificate.pinnedKey && (
                <>
                  <dt className="font-semibold">{p.certReplacedKey}</dt>
                  <dd className={hex}><Hex text={certificate.pinnedKey} /></dd>
                </>
              )}
            </dl>
          </section>
        );
      })}
      <p className="mt-1">{shown.length > 1 ? p.certPinBoth : p.certPin}</p>
      <button type="button" className="btn-primary mt-2" disabled={busy} onClick={onAccept}>
        {shown.length > 1 ? acceptLabels.both : acceptLabels.one}
      </button>
    </div>
  );
}
