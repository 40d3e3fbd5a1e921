// Settings sync on this device: on or off, its state, and a run on demand.
import { useEffect, useState } from "react";
import { Loader2, RefreshCw } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useAccountKeyOnDevice } from "../../stores/serviceAccount";
import { Card } from "../Group";
import { syncAge } from "./age";

interface SyncStatus {
  enabled: boolean;
  unavailable?: string | null;
  lastSync?: number | null;
  lastError?: string | null;
}

export function SyncSection() {
  const t = useTexts().devices;
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [line, setLine] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const keyHere = useAccountKeyOnDevice();

  const read = async () => {
    try {
      setStatus((await api.syncStatus()) as SyncStatus);
    } catch (e) {
      setLine(errorText(e));
    }
  };
  useEffect(() => {
    void read();
  }, [keyHere]);

  if (!status)
    return (
      <Card>
        <Loader2 size={16} className="animate-spin" aria-hidden />
      </Card>
    );

  const toggle = async (enabled: boolean) => {
    try {
      await api.setSyncEnabled(enabled);
    } catch (e) {
      setLine(errorText(e));
    }
    await read();
  };
  const runNow = async () => {
    setRunning(true);
    try {
      const r = (await api.syncNow()) as { pushed?: number; pulled?: number };
      const pushed = r?.pushed ?? 0;
      const pulled = r?.pulled ?? 0;
      setResult(pushed || pulled ? t.sync.result(pushed, pulled) : t.sync.upToDate);
    } catch (e) {
      setResult(errorText(e));
    } finally {
      setRunning(false);
      await read();
    }
  };

  return (
    <Card>
      <h5 className="mb-1 flex items-center gap-2 text-[14px] font-semibold">
        <RefreshCw size={15} aria-hidden />
        {t.sync.title}
      </h5>
      <p className="mb-2 text-[12.5px] text-[color:var(--text-secondary)]">{t.sync.intro}</p>
      <label className="flex items-center gap-2 text-[13px]">
        <input type="checkbox" checked={status.enabled} onChange={(e) => void toggle(e.target.checked)} />
        {t.sync.enable}
      </label>
      {status.unavailable ? (
        <p className="mt-2 text-[13px] text-amber-700 dark:text-amber-300">{t.sync.unavailable(status.unavailable)}</p>
      ) : (
        <div className="mt-2 flex flex-wrap items-center gap-3 text-[13px]">
          <span>{t.sync.last(syncAge(t, status.lastSync))}</span>
          <button type="button" className="text-[color:var(--accent)] underline disabled:opacity-60" disabled={running} onClick={() => void runNow()}>
            {running ? t.sync.syncing : t.sync.now}
          </button>
        </div>
      )}
      {result && (
        <p role="status" className="mt-1 text-[13px]">
          {result}
        </p>
      )}
      {!result && status.lastError && (
        <p className="mt-1 text-[13px] text-rose-700 dark:text-rose-300">{t.sync.lastError(status.lastError)}</p>
      )}
      {line && <p className="mt-1 text-[12.5px] text-[color:var(--text-secondary)]">{line}</p>}
    </Card>
  );
}
