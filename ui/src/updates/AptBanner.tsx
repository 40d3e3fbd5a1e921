// The proposal to add the maker's APT repository, on Debian-package installs that
// lack it and where the user has not declined it for good.
import { useEffect, useState } from "react";
import { Loader2, X } from "lucide-react";
import { afterFirstScreen } from "../app/firstScreen";
import { useTexts } from "../i18n/texts";
import { zav } from "../ipc/plugins";
import { isDesktop } from "../ipc/shell";
import { errorText, type AptStatus } from "./updateTypes";

export function aptFailureText(error: unknown, cancelled: string): string {
  const text = errorText(error);
  return text.includes("autorisation refusée") ? cancelled : text;
}

export function AptCommand() {
  return <code className="whitespace-nowrap rounded bg-[color:var(--bg-surface-alt)] px-1 font-mono text-[12px]">sudo apt upgrade</code>;
}

export function AptBanner() {
  const t = useTexts();
  const a = t.layout.apt;
  const [status, setStatus] = useState<AptStatus | null>(null);
  const [hidden, setHidden] = useState(false);
  const [added, setAdded] = useState<AptStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Its first answer costs the back end a package-database search: asked once the first
  // screen is painted, never beside it.
  useEffect(() => {
    if (!isDesktop()) return;
    let alive = true;
    void afterFirstScreen()
      .then(() => zav.aptStatus())
      .then((s) => alive && setStatus(s as AptStatus), () => undefined);
    return () => {
      alive = false;
    };
  }, []);

  if (hidden) return null;
  if (added)
    return (
      <div role="region" aria-label={a.region} data-banner="apt" className="flex items-center gap-3 border-b border-[color:var(--border-subtle)] bg-[color:var(--bg-surface-alt)] px-4 py-2 text-[13px] text-[color:var(--text-primary)]">
        <p className="min-w-0 flex-1">
          {a.added(added.suite)} <AptCommand /> {a.addedAfter}
        </p>
        <button type="button" className="btn-ghost" aria-label={t.layout.close} onClick={() => setHidden(true)}>
          <X size={14} aria-hidden />
        </button>
      </div>
    );
  if (!status || !status.applicable || status.configured || status.dismissed) return null;

  const enable = async () => {
    setBusy(true);
    setError(null);
    try {
      setAdded((await zav.aptEnable()) as AptStatus);
    } catch (e) {
      setError(aptFailureText(e, t.updates.aptCancelled));
    } finally {
      setBusy(false);
    }
  };
  const never = () => {
    void zav.aptDismiss().catch(() => undefined);
    setHidden(true);
  };
  return (
    <div role="region" aria-label={a.region} data-banner="apt" className="flex flex-wrap items-center gap-3 border-b border-[color:var(--border-subtle)] bg-[color:var(--bg-surface-alt)] px-4 py-2 text-[13px] text-[color:var(--text-primary)]">
      <p className="min-w-0 flex-1">
        {a.proposalBefore} <AptCommand /> {a.proposalAfter}
        {error !== null && <span role="alert" className="ml-2 text-rose-700 dark:text-rose-300">{error}</span>}
      </p>
      <button type="button" className="btn-ghost" onClick={never}>{a.never}</button>
      <button type="button" className="btn-ghost" onClick={() => setHidden(true)}>{t.layout.later}</button>
      <button type="button" className="btn-primary" disabled={busy} onClick={() => void enable()}>
        {busy && <Loader2 size={14} className="animate-spin" aria-hidden />}
        {a.add}
      </button>
    </div>
  );
}
