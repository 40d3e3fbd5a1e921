// The return date an automatic reply announces ("until 12/05", "jusqu'au lundi 3/6", "bis zum 4.7.").

const WEEKDAYS = [
  "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche",
  "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
  "montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag",
].join("|");

const PHRASE = "(?:jusqu['’]\\s?(?:au|à)|au|until|till|through|bis(?:\\s+(?:zum|einschließlich))?|hasta(?:\\s+el)?)";
const DATE = "(?:(\\d{1,2})([./])(\\d{1,2})(?:\\3(?:\\d{4}|\\d{2}))?\\.?|(\\d{1,2})-(\\d{1,2})-(?:\\d{4}|\\d{2}))";
const UNTIL = new RegExp(
  `(?<![\\p{L}\\p{N}])${PHRASE}\\s+(?:(?:le|the|dem|den)\\s+)?(?:(?:${WEEKDAYS}),?\\s*)?(${DATE})(?![./-]?\\d)`,
  "giu",
);

export function untilDate(text: string | null | undefined): string | null {
  if (!text) return null;
  for (const m of text.matchAll(UNTIL)) {
    const day = Number(m[2] ?? m[5]);
    const month = Number(m[4] ?? m[6]);
    if (day >= 1 && day <= 31 && month >= 1 && month <= 12) return m[1].replace(/[./-]$/, "");
  }
  return null;
}
