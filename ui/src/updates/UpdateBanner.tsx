// The update banner of the root: asks for an update on showing and every 6 hours,
// offers it (or the restart an apt install needs), and runs a mandatory one by itself
// behind a dialog that cannot be closed.
import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { formatDownloadSize } from "../i18n/format";
import { afterFirstScreen } from "../app/firstScreen";
import { useTexts } from "../i18n/texts";
import { zav } from "../ipc/plugins";
import { isDesktop } from "../ipc/shell";
import { installAndRestart } from "./installUpdate";
import { ProgressDisplay } from "./ProgressDisplay";
import type { UpdateOffer, UpdateProgress } from "./updateTypes";

export const UPDATE_CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

export function UpdateBanner() {
  const t = useTexts();
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const desktop = isDesktop();

  useEffect(() => {
    if (!desktop) return;
    let alive = true;
    const ask = () =>
      zav.check().then(
        (answer) => {
          if (!alive) return;
          setOffer((answer as UpdateOffer | null) ?? null);
          setDismissed(false);
        },
        () => alive && setOffer(null),
      );
    // The check's first step asks dpkg-query how the program was installed (about half a
    // second of CPU): it waits for the first screen's paint.
    void afterFirstScreen().then(() => alive && ask());
    const timer = setInterval(ask, UPDATE_CHECK_EVERY_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [desktop]);

  const start = () => {
    setError(null);
    setProgress(null);
    setInstalling(true);
    void installAndRestart({
      onProgress: setProgress,
      onFailure: (text) => {
        setInstalling(false);
        setError(text);
      },
    });
  };

  // A mandatory offer installs itself, unless an install runs or its failure is shown.
  const mandatory = offer?.mandatory === true;
  const startedFor = useRef<string | null>(null);
  useEffect(() => {
    if (mandatory && !installing && error === null && startedFor.current !== offer!.version) {
      startedFor.current = offer!.version;
      start();
    }
  });

  if (!offer) return null;
  const size = formatDownloadSize(offer.downloadSize);
  const u = t.layout.update;

  if (mandatory)
    return (
      <div className="fixed inset-0 z-[60] flex items-center justify-center bg-[rgba(10,18,32,.5)] p-6">
        <div role="alertdialog" aria-modal="true" aria-label={u.mandatoryTitle} data-dialog="mandatory-update" className="w-full max-w-md rounded-xl bg-[color:var(--bg-surface)] p-5 shadow-xl">
          <h2 className="mb-2 text-[16px] font-bold text-[color:var(--text-primary)]">{u.mandatoryTitle}</h2>
          <p className="mb-4 text-[13px] text-[color:var(--text-secondary)]">
            {u.mandatoryBefore(offer.currentVersion)} <strong>{offer.version}</strong> {u.mandatoryAfter(size)}
          </p>
          {error === null ? (
            <ProgressDisplay progress={progress} />
          ) : (
            <div className="flex items-center gap-3">
              <p role="alert" className="min-w-0 flex-1 text-[13px] text-rose-700 dark:text-rose-300">{t.layout.failed(error)}</p>
              <button type="button" className="btn-primary" onClick={start}>{t.layout.retry}</button>
            </div>
          )}
        </div>
      </div>
    );

  if (installing)
    return (
      <div role="status" aria-label={u.region} data-card="update-progress" className="fixed bottom-4 right-4 z-40 w-[calc(100%-2rem)] max-w-[340px] rounded-xl border border-[color:var(--border-subtle)] bg-[color:var(--bg-surface)] p-4 shadow-lg">
        <p className="mb-2 flex items-center gap-2 text-[13px] font-semibold text-[color:var(--text-primary)]">
          <Loader2 size={14} className="animate-spin" aria-hidden />
          {u.updatingTo(offer.version)}
        </p>
        <ProgressDisplay progress={progress} />
      </div>
    );

  if (dismissed) return null;
  return (
    <div role="region" aria-label={u.region} data-banner="update" className="flex flex-wrap items-center gap-3 border-b border-emerald-200 bg-emerald-50 px-4 py-2 text-[13px] text-emerald-900 dark:border-emerald-900/40 dark:bg-emerald-900/30 dark:text-emerald-100">
      <p className="min-w-0 flex-1">
        Corvane <strong>{offer.version}</strong> {offer.alreadyInstalled ? u.installedAfter : u.availableAfter(size)}
        {error !== null && <span className="ml-2 text-rose-700 dark:text-rose-300">{t.layout.failed(error)}</span>}
      </p>
      <button type="button" className="btn-ghost" onClick={() => setDismissed(true)}>{t.layout.later}</button>
      <button type="button" className="btn-primary" onClick={start}>
        {offer.alreadyInstalled ? t.updates.restart : t.updates.installRestart}
      </button>
    </div>
  );
}
