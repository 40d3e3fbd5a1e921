// The texts a reply or a forward starts with. Pure functions: the composer only receives
// their results in its seed.
import { localeTag } from "../i18n/languages";
import type { ReplyLanguage } from "./replyLanguage";
import type { Person } from "./replyTargets";

const ATTRIBUTIONS: Record<ReplyLanguage, string> = {
  fr: "Le {date}, {name} a écrit :",
  en: "On {date}, {name} wrote:",
  de: "Am {date} schrieb {name}:",
  es: "El {date}, {name} escribió:",
  it: "Il giorno {date} {name} ha scritto:",
  pt: "Em {date}, {name} escreveu:",
  nl: "Op {date} schreef {name}:",
  sv: "Den {date} skrev {name}:",
  da: "Den {date} skrev {name}:",
  no: "Den {date} skrev {name}:",
  fi: "{name} kirjoitti {date}:",
  pl: "W dniu {date} {name} pisze:",
  cs: "Dne {date} {name} napsal(a):",
  tr: "{date} tarihinde {name} şunu yazdı:",
  el: "Στις {date}, ο/η {name} έγραψε:",
  ru: "{date}, {name} пишет:",
  zh: "{name} 于 {date} 写道：",
  ja: "{date}、{name} のメール:",
  ko: "{date}, {name}님이 작성:",
  ar: "في {date}، كتب {name}:",
  he: "בתאריך {date}, מאת {name}:",
};

const pad = (n: number) => String(n).padStart(2, "0");

function isoForm(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// The interface's own languages by the tags their dates use everywhere else (English is
// British English); "no" is written "nb" for the formatter.
function attributionLocale(lang: ReplyLanguage): string {
  if (lang === "fr" || lang === "en" || lang === "de") return localeTag(lang);
  return lang === "no" ? "nb" : lang;
}

/** The message date in the correspondent's locale. */
export function attributionDate(seconds: number | null | undefined, lang: ReplyLanguage): string {
  const d = new Date((seconds ?? 0) * 1000);
  try {
    return new Intl.DateTimeFormat(attributionLocale(lang), { dateStyle: "medium", timeStyle: "short" }).format(d);
  } catch {
    return isoForm(d);
  }
}

export function senderText(from: Person | null | undefined, theSender: string): string {
  const name = from?.name?.trim();
  const addr = from?.addr?.trim();
  if (name && addr) return `${name} <${addr}>`;
  return addr || theSender;
}

export function attributionLine(lang: ReplyLanguage, date: string, name: string): string {
  return ATTRIBUTIONS[lang].replace("{date}", date).replace("{name}", name);
}

/** A selection as quotable text: LF line ends, no trailing spaces, no common indentation. */
export function normaliseSelection(text: string): string {
  let lines = text
    .replace(/\r\n?/g, "\n")
    .replace(/\u00a0/g, " ")
    .split("\n")
    .map((l) => l.replace(/[ \t]+$/, ""));
  while (lines.length && lines[0].trim() === "") lines.shift();
  while (lines.length && lines[lines.length - 1].trim() === "") lines.pop();
  const indents = lines.filter((l) => l.trim() !== "").map((l) => /^[ \t]*/.exec(l)![0].length);
  const common = indents.length ? Math.min(...indents) : 0;
  if (common > 0) lines = lines.map((l) => l.slice(Math.min(common, /^[ \t]*/.exec(l)![0].length)));
  return lines.join("\n").replace(/\n{3,}/g, "\n\n");
}

export function quoteLines(text: string): string {
  return text
    .split("\n")
    .map((l) => (l.startsWith(">") ? `>${l}` : l === "" ? ">" : `> ${l}`))
    .join("\n");
}

export interface ReplyQuoteInput {
  plainText: string;
  selection?: string | null;
  lang: ReplyLanguage;
  date: number | null | undefined;
  from: Person | null | undefined;
  theSender: string;
  position: "top" | "bottom";
}

export function replyQuote(q: ReplyQuoteInput): { body: string; caret: number } {
  const selected = q.selection ? normaliseSelection(q.selection) : "";
  const quoted = quoteLines(selected !== "" ? selected : q.plainText.trim());
  const attribution = attributionLine(q.lang, attributionDate(q.date, q.lang), senderText(q.from, q.theSender));
  if (q.position === "bottom") {
    const body = `${attribution}\n${quoted}\n\n`;
    return { body, caret: body.length };
  }
  return { body: `\n\n${attribution}\n${quoted}\n`, caret: 0 };
}

export interface ForwardLabels {
  header: string;
  from: string;
  date: string;
  subject: string;
  to: string;
}

export interface ForwardInput {
  from: Person | null | undefined;
  to: Person[] | null | undefined;
  subject: string | null | undefined;
  dateText: string;
  plainText: string;
  theSender: string;
  labels: ForwardLabels;
}

export function forwardBlock(f: ForwardInput): string {
  const to = (f.to ?? [])
    .filter((p) => p.addr)
    .map((p) => (p.name?.trim() ? `${p.name.trim()} <${p.addr}>` : `${p.addr}`))
    .join(", ");
  return [
    "",
    "",
    f.labels.header,
    `${f.labels.from} ${senderText(f.from, f.theSender)}`,
    `${f.labels.date} ${f.dateText}`,
    `${f.labels.subject} ${f.subject ?? ""}`,
    `${f.labels.to} ${to}`,
    "",
    `${f.plainText}\n`,
  ].join("\n");
}

/** The file name of a forwarded message attached whole. */
export function emlName(subject: string | null | undefined): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = (subject ?? "").replace(/[\u0000-\u001f\u007f"/\\:*?<>|]/g, " ").replace(/\s+/g, " ").trim().slice(0, 80);
  return cleaned === "" ? "message.eml" : `${cleaned}.eml`;
}
