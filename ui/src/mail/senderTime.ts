// The sender's wall-clock time, shown when the sender lives in another time zone.
import { currentTexts } from "../i18n/texts";

export interface SenderTime {
  hour: number;
  minute: number;
  utc: string;
}

/** "UTC", or "UTC+5:30" / "UTC−5" (with the minus sign) for an offset in minutes east of UTC. */
export function utcLabel(offsetMinutes: number): string {
  if (offsetMinutes === 0) return "UTC";
  const sign = offsetMinutes > 0 ? "+" : "\u2212";
  const abs = Math.abs(offsetMinutes);
  const hours = Math.floor(abs / 60);
  const minutes = abs % 60;
  return `UTC${sign}${hours}${minutes ? `:${String(minutes).padStart(2, "0")}` : ""}`;
}

export function senderTime(
  time: number | null | undefined,
  senderOffset: number | null | undefined,
  localOffset: number | null | undefined,
): SenderTime | null {
  if (!time || senderOffset === null || senderOffset === undefined || localOffset === null || localOffset === undefined) return null;
  if (senderOffset === localOffset) return null;
  const shifted = new Date((time + senderOffset * 60) * 1000);
  return { hour: shifted.getUTCHours(), minute: shifted.getUTCMinutes(), utc: utcLabel(senderOffset) };
}

/** "3:07 PM for the sender (UTC+5:30)" in the UI language. */
export function senderTimeText(t: SenderTime): string {
  const hour12 = t.hour % 12 === 0 ? 12 : t.hour % 12;
  return currentTexts().mail.meta.senderTime(hour12, String(t.minute).padStart(2, "0"), t.hour < 12, t.utc);
}
