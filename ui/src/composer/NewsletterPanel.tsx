// What a newsletter to the chosen list will do, and whether its sending domain is ready.
import { useTexts } from "../i18n/texts";
import type { Account } from "../stores/accounts";
import type { MailingList } from "./RecipientField";

export interface DomainCheck {
  ok: boolean;
  domain: string;
  checks: { id: string; level: "ok" | "warn" | "error"; title: string; detail: string }[];
}

// The service's answer is passed on unread by the back end: anything not of the
// documented shape counts as no check at all.
export function domainCheckOf(value: unknown): DomainCheck | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.ok !== "boolean" || typeof v.domain !== "string" || !Array.isArray(v.checks)) return null;
  const checks = v.checks.filter(
    (c): c is DomainCheck["checks"][number] => !!c && typeof c === "object" && typeof (c as { title?: unknown }).title === "string",
  );
  return { ok: v.ok, domain: v.domain, checks };
}

const MARKS = { ok: "✓", warn: "!", error: "✗" } as const;

export function NewsletterPanel(p: {
  list: MailingList;
  account: Account;
  check: DomainCheck | "loading" | null;
  extraRecipients: boolean;
  attachments: boolean;
  subjectMissing: boolean;
}) {
  const t = useTexts().mail.composer;
  const { list, account, check } = p;
  const googleOauth = account.authMethod === "oauth" && (account.provider ?? "").toLowerCase() === "google";
  const other = list.senderAddress && list.senderAddress.toLowerCase() !== account.email.toLowerCase();
  return (
    <div data-newsletter className="mx-3 my-2 flex flex-col gap-1 rounded-lg border border-[color:var(--border)] p-3 text-[13px]">
      <strong>{t.newsletterTitle(list.name, list.counts?.active ?? 0)}</strong>
      <p>{t.newsletterHow(list.senderName ?? list.name, account.email)}</p>
      {other && <p>{t.newsletterOtherAddress(list.senderAddress ?? "", account.email)}</p>}
      {googleOauth && <p>{t.newsletterNoBounces}</p>}
      {p.extraRecipients && <p role="alert" className="text-red-700">{t.newsletterAlone}</p>}
      {p.attachments && <p role="alert" className="text-red-700">{t.newsletterNoAttachments}</p>}
      {p.subjectMissing && <p className="text-amber-800">{t.subjectNeeded}</p>}
      {check === "loading" && <p>{t.checkingDomain}</p>}
      {check && check !== "loading" && (
        <details open={!check.ok}>
          <summary>{t.domainStatus(check.domain, check.ok)}</summary>
          <ul>
            {check.checks.map((c) => (
              <li key={c.id}>
                {MARKS[c.level] ?? "!"} {c.title} — {c.detail}
              </li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}
