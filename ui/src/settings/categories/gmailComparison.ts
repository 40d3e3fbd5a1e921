// Reading the comparison of our categories with Gmail's tabs.
import { CATEGORIES, type Category } from "./categoryRules";

export const GMAIL_IMAP_HOST = "imap.gmail.com";
/** Gmail's rows: Primary, Promotions, Social, Updates, Forums, and where each should land here. */
export const EXPECTED: Category[] = ["primary", "promotions", "notifications", "notifications", "newsletters"];

export interface Fractions {
  primaryHidden: number;
  primaryNoise: number;
  agreement: number;
}

export interface Comparison {
  compared: number;
  headers: Fractions;
  current: Fractions & { confusion: number[][] };
  reclassified: number;
  examples: [string, string][][][];
}

export interface Mismatch {
  row: number;
  category: Category;
  count: number;
  examples: [string, string][];
}

export function isGmailHost(host: unknown): boolean {
  return typeof host === "string" && host.trim().toLowerCase() === GMAIL_IMAP_HOST;
}

export function mismatches(c: Comparison): Mismatch[] {
  const out: Mismatch[] = [];
  (c.current.confusion ?? []).forEach((cols, row) =>
    (cols ?? []).forEach((count, col) => {
      const category = CATEGORIES[col];
      if (count > 0 && category && category !== EXPECTED[row]) out.push({ row, category, count, examples: c.examples?.[row]?.[col] ?? [] });
    }),
  );
  return out;
}

/** A fraction as a percentage with one decimal: 0.125 is "12.5 %". */
export function percent(f: number, locale: string): string {
  return `${(f * 100).toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} %`;
}
