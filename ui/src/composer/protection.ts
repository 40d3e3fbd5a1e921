// Replies to mail that arrived encrypted: whether the answer can be encrypted for every
// recipient, and taking the quote out when it cannot.
import { itemAddress, recipientItems } from "./recipients";
import type { Scheme } from "./message";

export interface SchemeCoverage {
  available: boolean;
  missing: string[];
  ownKey: boolean;
}

export type Coverage = Partial<Record<Scheme, SchemeCoverage>>;

export type Verdict =
  | { kind: "checking" }
  | { kind: "encrypt"; scheme: Scheme; selfUnreadable: boolean }
  | { kind: "warn"; unavailable: boolean; missing: string[] };

/** Addresses of every To, Cc and Bcc item: lower-cased, with "@", without duplicates. */
export function coverageRecipients(texts: readonly string[]): string[] {
  const out: string[] = [];
  for (const t of texts)
    for (const item of recipientItems(t)) {
      const a = itemAddress(item).trim();
      if (a.includes("@") && !out.includes(a)) out.push(a);
    }
  return out;
}

const ORDER: Scheme[] = ["smime", "openpgp"];

/** `coverage` undefined: not answered yet; null: the lookup failed. */
export function verdictOf(coverage: Coverage | null | undefined, recipients: number): Verdict {
  if (coverage === undefined) return { kind: "checking" };
  const available = ORDER.filter((s) => coverage?.[s]?.available);
  if (!coverage || available.length === 0) return { kind: "warn", unavailable: true, missing: [] };
  const usable = available.filter((s) => recipients > 0 && (coverage[s]?.missing.length ?? 0) === 0);
  if (usable.length > 0) {
    const scheme = usable.find((s) => coverage[s]?.ownKey) ?? usable[0];
    return { kind: "encrypt", scheme, selfUnreadable: !coverage[scheme]?.ownKey };
  }
  let best = available[0];
  for (const s of available) if ((coverage[s]?.missing.length ?? 0) < (coverage[best]?.missing.length ?? 0)) best = s;
  return { kind: "warn", unavailable: false, missing: coverage[best]?.missing ?? [] };
}

function significantLines(quote: string): string[] {
  return quote
    .split("\n")
    .map((l) => l.replace(/^\s*(>\s?)*/, "").trim())
    .filter((l) => l.length >= 6 || /\d/.test(l) || (l.match(/[\p{L}\p{N}]/gu)?.length ?? 0) >= 3);
}

const tidy = (s: string) => s.replace(/\n{3,}/g, "\n\n").replace(/\s+$/, "");

/** The body without the quote, or null when the quote was edited and cannot be found whole. */
export function removeQuote(body: string, quote: string): string | null {
  const q = quote.trim();
  let rest: string;
  const at = q === "" ? -1 : body.indexOf(q);
  if (at >= 0) rest = body.slice(0, at) + body.slice(at + q.length);
  else {
    const lines = body.split("\n");
    const quoted = (l: string | undefined) => l !== undefined && /^\s*>/.test(l);
    rest = lines.filter((l, i) => !quoted(l) && !(l.trimEnd().endsWith(":") && quoted(lines[i + 1]))).join("\n");
  }
  rest = tidy(rest);
  const remaining = rest.split("\n").map((l) => l.replace(/^\s*(>\s?)*/, "").trim());
  for (const line of significantLines(quote)) {
    const long = line.length >= 6 || /\d/.test(line);
    if (long ? rest.includes(line) : remaining.includes(line)) return null;
  }
  return rest;
}
