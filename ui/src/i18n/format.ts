import { format, isSameDay, isSameWeek, subDays, type Locale } from "date-fns";
import { de, enGB, fr } from "date-fns/locale";
import { localeTag } from "./languages";
import { currentLocale } from "./store";
import { textsFor } from "./texts";

export function dateLocale(language: string = currentLocale()): Locale {
  if (language === "fr") return fr;
  if (language === "de") return de;
  return enGB;
}

function toDate(seconds: number | null | undefined): Date | null {
  if (!seconds) return null;
  return new Date(seconds * 1000);
}

/** Message lists: time today, "Yesterday", weekday this week (from Monday), else day and month (any year). */
export function formatListDate(seconds: number | null | undefined, now: Date = new Date()): string {
  const d = toDate(seconds);
  if (!d) return "";
  const language = currentLocale();
  const locale = dateLocale(language);
  if (isSameDay(d, now)) return format(d, "HH:mm");
  if (isSameDay(d, subDays(now, 1))) return textsFor(language).format.yesterday;
  if (isSameWeek(d, now, { weekStartsOn: 1 })) return format(d, "EEEE", { locale });
  return format(d, "d MMM", { locale });
}

/** Headers and digests: long localized date and the 24-hour time. */
export function formatLongDateTime(seconds: number | null | undefined): string {
  const d = toDate(seconds);
  if (!d) return "";
  return `${format(d, "PPP", { locale: dateLocale() })}, ${format(d, "HH:mm")}`;
}

/** Attachment and cache sizes, in binary units; the decimal point is always a full stop. */
export function formatSize(bytes: number): string {
  const t = textsFor(currentLocale()).format;
  if (bytes < 1024) return t.bytes(bytes);
  if (bytes < 1024 * 1024) return t.kilobytes(Math.round(bytes / 1024));
  return t.megabytes((bytes / (1024 * 1024)).toFixed(1));
}

/** Update sizes, in decimal units with the locale's number format. */
export function formatDownloadSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return "";
  const language = currentLocale();
  const t = textsFor(language).format;
  const tag = localeTag(language);
  if (bytes === 0) return t.kilobytes("0");
  if (bytes >= 1_000_000) {
    const mb = new Intl.NumberFormat(tag, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    return t.megabytes(mb.format(bytes / 1_000_000));
  }
  return t.kilobytes(new Intl.NumberFormat(tag).format(Math.max(1, Math.round(bytes / 1000))));
}
