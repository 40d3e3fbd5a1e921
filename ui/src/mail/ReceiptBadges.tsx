import { AlertCircle, Clock, Send } from "lucide-react";
import type { Summary } from "./delivery";

const TONE_CLASS: Record<Summary["tone"], string> = {
  failed: "bg-red-100 text-red-800 dark:bg-rose-900/30 dark:text-rose-300",
  delayed: "bg-amber-100 text-amber-800 dark:bg-amber-900/30 dark:text-amber-200",
  waiting: "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-300",
  deleted: "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-300",
  read: "bg-emerald-100 text-emerald-800 dark:bg-emerald-900/30 dark:text-emerald-300",
  delivered: "bg-sky-100 text-sky-800 dark:bg-sky-900/20 dark:text-sky-200",
  relayed: "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-300",
};

/** A small rounded badge; its detail is its title and accessible name. */
export function SummaryBadge({ summary, className = "" }: { summary: Summary; className?: string }) {
  const Icon = summary.tone === "failed" ? AlertCircle : summary.tone === "delayed" ? Clock : Send;
  const detail = summary.detail.join("\n");
  return (
    <span
      title={detail}
      aria-label={`${summary.label}. ${detail}`}
      className={`inline-flex max-w-[10rem] items-center gap-1 truncate rounded-full px-2 py-0.5 text-xs ${TONE_CLASS[summary.tone]} ${className}`}
    >
      <Icon aria-hidden className="h-3 w-3 shrink-0" />
      <span className="truncate">{summary.label}</span>
    </span>
  );
}
