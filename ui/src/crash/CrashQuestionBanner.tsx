// The one-time question whether to send crash reports, asked once an account exists
// and only while the user has never answered.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { useAccountStore } from "../stores/accounts";
import { knownCrashChoice, setCrashConsent } from "./reporter";

/** Stores the choice as the settings checkbox does: the back end first, then the client. */
export async function chooseCrashReports(enabled: boolean): Promise<void> {
  await api.setDiagnostics(enabled);
  setCrashConsent(enabled);
}

export function CrashQuestionBanner() {
  const t = useTexts().diagnostics;
  const hasAccount = useAccountStore((s) => s.accounts.length > 0);
  // The answer the start asked for puts the banner in the first frame of the mailbox,
  // instead of pushing the list down once a second ask answers.
  const [ask, setAsk] = useState(() => hasAccount && knownCrashChoice() === null);

  useEffect(() => {
    if (!hasAccount) return;
    const known = knownCrashChoice();
    if (known !== undefined) {
      setAsk(known === null);
      return;
    }
    let alive = true;
    api.getDiagnostics().then(
      (v) => alive && setAsk(v === null),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [hasAccount]);

  if (!ask) return null;
  const answer = (yes: boolean) => {
    setAsk(false);
    void chooseCrashReports(yes).catch(() => undefined);
  };
  return (
    <div role="region" aria-label={t.title} data-banner="crash-question" className="flex flex-wrap items-center gap-3 border-b border-[color:var(--border-subtle)] bg-[color:var(--bg-surface-alt)] px-4 py-2 text-[13px] text-[color:var(--text-primary)]">
      <p className="min-w-0 flex-1">{t.question}</p>
      <button type="button" className="btn-ghost" onClick={() => answer(false)}>{t.no}</button>
      <button type="button" className="btn-primary" onClick={() => answer(true)}>{t.yes}</button>
      <button type="button" className="btn-ghost" aria-label={t.no} onClick={() => answer(false)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
