// Downloading the whole mailbox for reading without a connection.
import { useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import { subscribe } from "../ipc/shell";
import { useTexts } from "../i18n/texts";
import type { Account } from "../stores/accounts";
import { Spinner } from "./Spinner";

export const DOWNLOAD_EVENT = "mail:download";
/** Progress events come many a second; the counts are asked again at most this often. */
export const COUNTS_EVERY_MS = 2000;

export interface DownloadProgress {
  accountId: string;
  phase: "previews" | "bodies" | "done" | "cancelled" | "error";
  folder: string;
  folderIndex: number;
  folderCount: number;
  done: number;
  total: number;
  error: string | null;
}

const FINAL = new Set(["done", "cancelled", "error"]);

export function percentOf(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

export function OfflineSection({ account }: { account: Account }) {
  const t = useTexts().accounts.offline;
  const pop3 = account.protocol === "pop3";
  const [counts, setCounts] = useState<[number, number] | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const lastCounts = useRef(0);

  useEffect(() => {
    let active = true;
    const readCounts = () => {
      lastCounts.current = Date.now();
      api
        .mailboxCacheCounts(account.id)
        .then((c) => active && setCounts(c))
        .catch(() => undefined);
    };
    readCounts();
    api
      .mailboxDownloadRunning(account.id)
      .then((r) => active && setRunning(Boolean(r)))
      .catch(() => undefined);
    const stop = subscribe<DownloadProgress>(DOWNLOAD_EVENT, (p) => {
      if (p.accountId !== account.id) return;
      setProgress(p);
      const final = FINAL.has(p.phase);
      setRunning(!final);
      if (final || Date.now() - lastCounts.current >= COUNTS_EVERY_MS) readCounts();
    });
    return () => {
      active = false;
      stop();
    };
  }, [account.id]);

  const start = async () => {
    setProgress(null);
    setRunning(true);
    try {
      await api.startMailboxDownload(account.id);
    } catch {
      setRunning(false);
    }
  };

  const line = (() => {
    if (!progress) return null;
    if (progress.phase === "previews" || progress.phase === "bodies")
      return t.progress(
        progress.folder,
        progress.folderIndex + 1,
        progress.folderCount,
        progress.phase === "previews" ? t.phasePreviews : t.phaseBodies,
        progress.done,
        progress.total,
      );
    if (progress.phase === "done") return t.done;
    if (progress.phase === "cancelled") return t.cancelled;
    return t.failed(progress.error ?? "");
  })();
  const showBar = progress && (progress.phase === "previews" || progress.phase === "bodies");

  return (
    <section aria-labelledby="acc-offline" className="flex flex-col gap-2">
      <h3 id="acc-offline" className="text-[14px] font-bold">
        {t.title}
      </h3>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{pop3 ? t.pop3 : t.hint}</p>
      {counts && <p className="text-[12.5px]" data-counts="">{t.counts(counts[0], counts[1])}</p>}
      {!pop3 && (
        <>
          {line && (
            <p role="status" dir="auto" className="text-[12.5px]">
              {line}
            </p>
          )}
          {showBar && (
            <div className="h-1.5 overflow-hidden rounded-full bg-[color:var(--border-subtle)]">
              <div className="h-full bg-velta-600" style={{ width: `${percentOf(progress.done, progress.total)}%` }} />
            </div>
          )}
          {running ? (
            <button type="button" className="btn-soft self-start" onClick={() => void api.cancelMailboxDownload(account.id).catch(() => undefined)}>
              <Spinner />
              {t.stop}
            </button>
          ) : (
            <button type="button" className="btn-primary self-start" onClick={() => void start()}>
              {t.start}
            </button>
          )}
        </>
      )}
    </section>
  );
}
