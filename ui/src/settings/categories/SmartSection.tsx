// Smart sorting: the learned model's switch, its status and a re-sort of the stored mail.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../ipc/api";
import { subscribe } from "../../ipc/shell";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { toast } from "../../stores/toasts";
import { Card } from "../Group";

export const STATUS_EVERY_MS = 10_000;
export const SMART_DOWNLOAD_EVENT = "smart:download";
const TAKES_OVER_AFTER = 10;

export interface SmartStatus {
  enabled: boolean;
  vectors: number;
  pending: number;
  stats?: {
    decisions?: number;
    active?: boolean;
    predicted?: number;
    gmailExamples?: number;
    gmailHoldout?: number;
    gmailHeuristicAccuracy?: number | null;
    gmailModelAccuracy?: number | null;
    pretrained?: boolean;
    heuristicAccuracy?: number | null;
    modelAccuracy?: number | null;
  };
}

const pct = (f: number) => Math.round(f * 100);
const known = (v: number | null | undefined): v is number => typeof v === "number";

export function statusLines(s: SmartStatus, t: ReturnType<typeof useTexts>["mail"]["categories"]["smart"]): string[] {
  const st = s.stats ?? {};
  const lines = [t.analysed(s.vectors, s.vectors + s.pending), t.decisions(st.decisions ?? 0)];
  if (!st.active) lines.push(t.takesOver(TAKES_OVER_AFTER));
  if (st.gmailExamples) lines.push(t.pretrainedOn(st.gmailExamples));
  if (known(st.gmailModelAccuracy) && known(st.gmailHeuristicAccuracy))
    lines.push(t.gmailQuality(st.gmailHoldout ?? 0, pct(st.gmailModelAccuracy), pct(st.gmailHeuristicAccuracy)) + (st.pretrained ? t.gmailTakesOver : t.gmailNoGain));
  if (known(st.modelAccuracy) && known(st.heuristicAccuracy)) lines.push(t.ownQuality(pct(st.modelAccuracy), pct(st.heuristicAccuracy)));
  if (st.active) lines.push(t.predicted(st.predicted ?? 0));
  return lines;
}

export function SmartSection() {
  const t = useTexts().mail.categories.smart;
  const [status, setStatus] = useState<SmartStatus | null>(null);
  const [toggling, setToggling] = useState(false);
  const [resorting, setResorting] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);

  const read = useCallback(async () => {
    try {
      setStatus((await api.smartCategoriesStatus()) as SmartStatus);
    } catch {
      // The periodic status is best effort: the last one stays.
    }
  }, []);

  useEffect(() => {
    void read();
    const timer = setInterval(() => void read(), STATUS_EVERY_MS);
    const stop = subscribe<{ done: number; total: number }>(SMART_DOWNLOAD_EVENT, (p) => setProgress(Math.round((p.done / Math.max(1, p.total)) * 100)));
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [read]);

  const toggle = async (enabled: boolean) => {
    setToggling(true);
    if (enabled) setProgress(0);
    try {
      await api.setSmartCategories(enabled);
    } catch (e) {
      toast(t.enableFailed + errorText(e), { tone: "error" });
    }
    setProgress(null);
    setToggling(false);
    await read();
  };

  const resort = async () => {
    setResorting(true);
    try {
      const r = (await api.resortCachedMails()) as { active?: boolean; predicted?: number } | null;
      toast(r?.active ? t.resortedModel(r.predicted ?? 0) : t.resortedRules);
    } catch (e) {
      toast(t.resortFailed + errorText(e), { tone: "error" });
    }
    setResorting(false);
    await read();
  };

  return (
    <Card className="flex flex-col gap-2 text-[13px]">
      <p className="text-[13.5px] font-semibold">{t.title}</p>
      <label className="flex items-start gap-2">
        <input type="checkbox" checked={Boolean(status?.enabled)} disabled={!status || toggling} onChange={(e) => void toggle(e.target.checked)} />
        <span>
          {t.label}
          <span className="block text-[12px] text-[color:var(--text-tertiary)]">{t.hint}</span>
        </span>
      </label>
      {progress !== null && <p role="status">{t.downloading(progress)}</p>}
      {status?.enabled && (
        <ul data-smart-status="" className="text-[12.5px] text-[color:var(--text-secondary)]">
          {statusLines(status, t).map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      )}
      <button type="button" className="btn-soft self-start" disabled={resorting || toggling} onClick={() => void resort()}>
        {resorting ? t.resorting : t.resort}
      </button>
      <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.resortHint}</p>
    </Card>
  );
}
