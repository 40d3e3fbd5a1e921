// How long ago the last sync was, in the panel's words.
import { format } from "date-fns";
import { dateLocale } from "../../i18n/format";
import type { Dictionary } from "../../i18n/texts";

export function syncAge(t: Dictionary["devices"], lastSync: number | null | undefined, nowMs: number = Date.now()): string {
  if (!lastSync) return t.never;
  const seconds = nowMs / 1000 - lastSync;
  if (seconds < 60) return t.justNow;
  if (seconds < 3600) return t.minutesAgo(Math.round(seconds / 60));
  return format(new Date(lastSync * 1000), "P p", { locale: dateLocale() });
}

/** Minutes and two-digit seconds. */
export function countdown(seconds: number): string {
  const s = Math.max(0, seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
