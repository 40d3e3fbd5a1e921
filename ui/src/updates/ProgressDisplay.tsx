// How far an installation has come: the stage's text and a bar.
import { formatDownloadSize } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import type { UpdateProgress } from "./updateTypes";

export function progressView(p: UpdateProgress | null, t: ReturnType<typeof useTexts>): { text: string; percent: number | null } {
  if (!p) return { text: t.layout.update.preparing, percent: null };
  const u = t.lib.updates;
  switch (p.etape) {
    case "telechargement": {
      const label = p.source === "patch" ? u.downloadingChanges : u.downloading;
      if (p.total !== undefined && p.total !== null && p.total > 0)
        return {
          text: u.progress(label, formatDownloadSize(p.recu), formatDownloadSize(p.total)),
          percent: Math.min(100, Math.round((100 * p.recu) / p.total)),
        };
      return { text: u.progressUnknown(label, formatDownloadSize(p.recu)), percent: null };
    }
    case "verification":
      return { text: u.verifying, percent: 100 };
    case "installation":
      return { text: u.installing, percent: 100 };
    default:
      return { text: u.restarting, percent: 100 };
  }
}

export function ProgressDisplay({ progress }: { progress: UpdateProgress | null }) {
  const t = useTexts();
  const { text, percent } = progressView(progress, t);
  return (
    <div data-update-progress="" className="flex flex-col gap-1.5">
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{text}</p>
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-[color:var(--bg-surface-alt)]" role="progressbar" aria-valuenow={percent ?? undefined} aria-valuemin={0} aria-valuemax={100} aria-label={text}>
        {percent === null ? (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-[color:var(--accent)]" />
        ) : (
          <div className="h-full rounded-full bg-[color:var(--accent)] transition-[width] duration-200" style={{ width: `${percent}%` }} />
        )}
      </div>
    </div>
  );
}
