// Measuring, on this device only, how well mails are grouped into conversations.
import { useState } from "react";
import { api } from "../../ipc/api";
import { isWebBridge } from "../../ipc/shell";
import { useTexts } from "../../i18n/texts";
import { localeTag } from "../../i18n/languages";
import { currentLocale } from "../../i18n/store";
import { parseMail } from "../../mail/mailDocument";
import { prepareBodyDocument } from "../../mail/bodyPrepare";
import { foldDocument } from "../../reader/quoteHtml";
import { forwardedBlock } from "../../reader/quoteText";
import { useAccountStore } from "../../stores/accounts";
import { Card } from "../Group";
import { auditReport, checkForwards, serverKind, type AccountAudit, type AuditCounts, type ForwardBody } from "./auditReport";

/** The reader's forwarded-block recogniser on a body prepared as for display. */
export function recognisesForward(b: ForwardBody): boolean {
  if (b.html) {
    const doc = parseMail(b.html);
    prepareBodyDocument(doc, [], "audit", "about:blank");
    foldDocument(doc, { hint: "forward" });
    return doc.querySelector(".vq-fwd") !== null;
  }
  return forwardedBlock(b.text ?? "", "forward") !== null;
}

const yieldToPage = () => new Promise<void>((r) => setTimeout(r, 0));

export function ConversationAudit() {
  const t = useTexts().mail.conversationAudit;
  const accounts = useAccountStore((s) => s.accounts);
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [copied, setCopied] = useState(false);
  if (isWebBridge()) return null;

  const measure = async () => {
    setRunning(true);
    setFailed(false);
    setCopied(false);
    try {
      const done: AccountAudit[] = [];
      for (const [i, a] of accounts.entries()) {
        if (i > 0) await yieldToPage();
        const answer = (await api.conversationAudit(a.id)) as { report: AuditCounts; forwardBodies?: ForwardBody[] };
        done.push({ kind: serverKind(a.imapHost as string), report: answer.report, forwards: checkForwards(answer.forwardBodies ?? [], recognisesForward) });
      }
      const when = new Date().toLocaleString(localeTag(currentLocale()));
      setReport(auditReport(done, when, t.report));
    } catch {
      setFailed(true);
    } finally {
      setRunning(false);
    }
  };

  const copy = async () => {
    if (!report) return;
    try {
      await navigator.clipboard.writeText(report);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };

  return (
    <Card>
      <p className="text-[13.5px] font-semibold">{t.title}</p>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.hint}</p>
      <button type="button" className="btn-soft mt-2" disabled={running || accounts.length === 0} onClick={() => void measure()}>
        {running ? t.measuring : t.measure}
      </button>
      {failed && (
        <p role="alert" className="mt-2 text-[12.5px] text-rose-700 dark:text-rose-300">
          {t.failed}
        </p>
      )}
      {report && (
        <>
          <pre data-report="" className="mt-2 max-h-64 overflow-auto rounded-lg bg-[color:var(--bg-surface-alt)] p-2 font-mono text-[11.5px]">
            {report}
          </pre>
          <button type="button" className="btn-ghost mt-1" onClick={() => void copy()}>
            {copied ? t.copied : t.copy}
          </button>
        </>
      )}
    </Card>
  );
}
