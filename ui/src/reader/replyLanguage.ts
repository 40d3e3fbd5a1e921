// The correspondent's language, so that the attribution line of a reply reads naturally to
// them: the declared language, an attribution already in the text, then a guess.
import { attributionLanguage, isQuotedLine, quoteStart, segments, splitLines } from "./quoteText";

export const REPLY_LANGUAGES = [
  "fr", "en", "de", "es", "it", "pt", "nl", "sv", "da", "no", "fi", "pl", "cs", "tr", "el", "ru", "zh", "ja", "ko", "ar", "he",
] as const;
export type ReplyLanguage = (typeof REPLY_LANGUAGES)[number];
const SUPPORTED = new Set<string>(REPLY_LANGUAGES);

export function languageCode(value: string | null | undefined): ReplyLanguage | null {
  if (!value) return null;
  let code = value.split(",")[0].trim().toLowerCase().split(/[-_]/)[0];
  if (code === "nb" || code === "nn") code = "no";
  if (code === "iw") code = "he";
  return SUPPORTED.has(code) ? (code as ReplyLanguage) : null;
}

const STOP_WORDS: Record<string, string> = {
  fr: "le, la, les, de, du, des, est, une, et, pour, pas, que, qui, dans, vous, nous, je, avec, sur, merci, bonjour, au, à",
  en: "the, and, is, are, you, to, of, for, that, with, this, have, will, thanks, please, hi, it, be",
  de: "der, die, das, und, ist, nicht, ich, sie, wir, mit, für, ein, eine, zu, danke, hallo, bitte, auf",
  es: "el, la, los, las, que, de, y, es, por, para, con, una, gracias, hola, usted, está, muy",
  it: "il, lo, la, che, di, e, è, per, non, una, sono, grazie, ciao, con, gli, della",
  pt: "o, os, as, que, de, e, é, para, não, uma, com, obrigado, obrigada, olá, você, está",
  nl: "de, het, een, en, is, van, dat, niet, ik, je, wij, met, voor, zijn, bedankt, hallo",
  sv: "och, att, det, är, jag, inte, en, som, på, med, för, har, tack, hej, vi",
  da: "og, at, det, er, jeg, ikke, en, som, på, med, for, har, tak, hej, vi",
  no: "og, at, det, er, jeg, ikke, en, som, på, med, for, har, takk, hei, vi",
  fi: "ja, on, ei, se, että, minä, sinä, kiitos, hei, mutta, tämä, kanssa, ole, olen",
  pl: "i, w, nie, jest, się, na, że, do, z, to, dziękuję, cześć, jak, dla",
  cs: "a, je, se, na, že, to, v, s, ne, jsem, děkuji, ahoj, pro, jak",
  tr: "ve, bir, bu, için, ile, de, da, mi, değil, çok, teşekkürler, merhaba, ben, ama",
};

const LISTS = new Map<string, Set<string>>(Object.entries(STOP_WORDS).map(([l, w]) => [l, new Set(w.split(", "))]));
const WEIGHTS = new Map<string, number>();
for (const words of LISTS.values()) for (const w of words) WEIGHTS.set(w, (WEIGHTS.get(w) ?? 0) + 1);
for (const [w, n] of WEIGHTS) WEIGHTS.set(w, 1 / n);

const count = (text: string, re: RegExp) => text.match(re)?.length ?? 0;

export function guessLanguage(input: string): ReplyLanguage | null {
  const text = input.slice(0, 4000);
  const letters = count(text, /\p{L}/gu);
  if (letters < 5) return null;
  const share = (re: RegExp) => count(text, re) / letters;
  if (share(/[\p{Script=Hiragana}\p{Script=Katakana}]/gu) > 0.1) return "ja";
  if (share(/\p{Script=Hangul}/gu) > 0.3) return "ko";
  if (share(/\p{Script=Han}/gu) > 0.3) return "zh";
  if (share(/\p{Script=Arabic}/gu) > 0.3) return "ar";
  if (share(/\p{Script=Hebrew}/gu) > 0.3) return "he";
  if (share(/\p{Script=Greek}/gu) > 0.3) return "el";
  if (share(/\p{Script=Cyrillic}/gu) > 0.3) {
    // Ukrainian and Bulgarian letters without the Russian ones: not Russian.
    if (/[іїєґъ]/iu.test(text) && !/[ыэё]/iu.test(text)) return null;
    return "ru";
  }
  const words = text.toLowerCase().match(/\p{L}+/gu) ?? [];
  const scores = [...LISTS].map(([lang, list]) => {
    let hits = 0;
    let score = 0;
    for (const w of words) if (list.has(w)) {
      hits++;
      score += WEIGHTS.get(w) ?? 0;
    }
    return { lang, hits, score };
  });
  scores.sort((a, b) => b.score - a.score);
  const [first, second] = scores;
  if (first.hits >= 3 && first.score > 1.5 * (second?.score ?? 0)) return first.lang as ReplyLanguage;
  return null;
}

/** The language of an attribution line already in the text, above its quote. */
export function attributionInText(text: string): ReplyLanguage | null | undefined {
  const lines = splitLines(text).slice(0, 2000);
  const qs = quoteStart(lines, null);
  const end = qs < 0 ? lines.length : qs;
  for (let i = 0; i < end; i++) {
    if (isQuotedLine(lines[i])) break;
    if (lines[i].trim() === "" || lines[i].length > 400) continue;
    for (let n = 1; n <= 3 && i + n <= end; n++) {
      const lang = attributionLanguage(lines.slice(i, i + n).join(" "));
      if (lang !== undefined) return languageCode(lang);
    }
  }
  return undefined;
}

export interface LanguageSource {
  meta?: { language?: string | null } | null;
}

export function replyLanguage(m: LanguageSource, plainText: string, fallback: string | null | undefined): ReplyLanguage {
  const declared = languageCode(m.meta?.language);
  if (declared) return declared;
  const inText = attributionInText(plainText);
  if (inText) return inText;
  const own = segments(plainText, null)
    .filter((s) => s.kind === "text")
    .map((s) => s.text)
    .join("\n");
  const guess = guessLanguage(own);
  if (guess) return guess;
  return languageCode(fallback) ?? "en";
}
