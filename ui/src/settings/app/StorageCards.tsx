// The storage group: rebuilding the search index, the cache figures and the clears.
import { useEffect, useState } from "react";
import { Loader2, RefreshCw } from "lucide-react";
import { formatSize } from "../../i18n/format";
import { useTexts } from "../../i18n/texts";
import { api } from "../../ipc/api";
import { confirm } from "../../lib/confirm";
import { usePrefsStore } from "../../stores/prefs";
import { ErrorText } from "../Controls";
import { Card } from "../Group";

interface CacheStats {
  totalBytes: number;
  emails: number;
  bodies: number;
  images: number;
  imageBytes: number;
}

export const IMAGE_CACHE_CAPS = [50, 100, 250, 500, 0];

export function SearchIndexCard() {
  const t = useTexts().settings.storage;
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const run = async () => {
    setBusy(true);
    setResult(null);
    try {
      setResult(t.reindexed(await api.reindexSearch()));
    } catch (e) {
      setResult(t.failed(String(e)));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card className="flex flex-col gap-2">
      <h5 className="text-[13px] font-semibold">{t.searchTitle}</h5>
      <div className="flex items-center gap-3">
        <button type="button" className="btn-soft" disabled={busy} onClick={() => void run()}>
          {busy ? t.reindexing : t.reindex}
        </button>
        {result && <span role="status" className="text-[12.5px] text-[color:var(--text-secondary)]">{result}</span>}
      </div>
      <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.reindexHelp}</p>
    </Card>
  );
}

type Running = "emails" | "images" | "cap" | "all" | null;

export function CacheCard() {
  const texts = useTexts();
  const t = texts.settings.storage;
  const [stats, setStats] = useState<CacheStats | null>(null);
  const [running, setRunning] = useState<Running>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const cap = usePrefsStore((p) => p.maxImageCacheMb);
  const refresh = () => api.cacheStats().then((s) => setStats(s as CacheStats), () => undefined);
  useEffect(() => {
    void refresh();
  }, []);
  // One step at a time; a failure leaves the figures as they were and says so,
  // rather than looking like a clear that worked.
  const step = async (which: Exclude<Running, null>, work: () => Promise<void>) => {
    if (running) return;
    setRunning(which);
    setFailure(null);
    try {
      await work();
    } catch (e) {
      setFailure(t.failed(typeof e === "string" ? e : String(e)));
    } finally {
      setRunning(null);
    }
  };
  const spin = (which: Running) => running === which && <Loader2 size={14} className="animate-spin" aria-hidden />;
  const busy = running !== null;
  return (
    <Card className="flex flex-col gap-4" >
      <div className="flex items-start justify-between gap-3">
        <div>
          <h5 className="text-[13px] font-semibold">{t.totalTitle}</h5>
          <p data-figure="total" className="text-[15px] font-bold">{stats ? formatSize(stats.totalBytes) : "—"}</p>
          <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.totalHelp}</p>
        </div>
        <button type="button" className="btn-ghost" title={t.refresh} aria-label={t.refresh} onClick={() => void refresh()}>
          <RefreshCw size={14} aria-hidden />
        </button>
      </div>
      <div className="flex items-center justify-between gap-3">
        <div>
          <h5 className="text-[13px] font-semibold">{t.emailsTitle}</h5>
          <p data-figure="emails" className="text-[12.5px] text-[color:var(--text-secondary)]">{stats ? t.emailsStats(stats.emails, stats.bodies) : "—"}</p>
        </div>
        <button type="button" className="btn-soft" disabled={busy} onClick={() => void step("emails", async () => setStats((await api.clearEmailCache()) as CacheStats))}>
          {spin("emails")}
          {t.clear}
        </button>
      </div>
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex flex-col gap-1">
          <h5 className="text-[13px] font-semibold">{t.imagesTitle}</h5>
          <label className="flex items-center gap-2 text-[12.5px]">
            {t.cacheCap}
            <select
              className="input w-auto py-1"
              value={cap}
              disabled={busy}
              onChange={(e) => {
                const maxMb = Number(e.target.value);
                void step("cap", async () => {
                  usePrefsStore.getState().setMaxImageCacheMb(maxMb);
                  await api.evictImageCache(maxMb);
                  await refresh();
                });
              }}
            >
              {IMAGE_CACHE_CAPS.map((mb) => (
                <option key={mb} value={mb}>
                  {mb === 0 ? t.unlimited : texts.format.megabytes(mb)}
                </option>
              ))}
            </select>
            {spin("cap")}
          </label>
          <p data-figure="images" className="text-[12.5px] text-[color:var(--text-secondary)]">{stats ? t.imagesStats(stats.images, formatSize(stats.imageBytes)) : "—"}</p>
        </div>
        <button
          type="button"
          className="btn-soft"
          disabled={busy}
          onClick={() =>
            void step("images", async () => {
              await api.clearImageCache();
              await refresh();
            })
          }
        >
          {spin("images")}
          {t.clear}
        </button>
      </div>
      <div>
        <button
          type="button"
          className="btn border border-rose-300 text-rose-700 hover:bg-rose-50 dark:border-rose-800 dark:text-rose-300 dark:hover:bg-rose-900/30"
          disabled={busy}
          onClick={() =>
            void step("all", async () => {
              if (!(await confirm(t.clearAllConfirm, { kind: "warning", title: t.clearAll }))) return;
              setStats((await api.clearAllCaches()) as CacheStats);
            })
          }
        >
          {spin("all")}
          {t.clearAll}
        </button>
      </div>
      {failure && <ErrorText>{failure}</ErrorText>}
    </Card>
  );
}
