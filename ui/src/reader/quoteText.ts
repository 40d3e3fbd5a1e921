// Recognition of what a mail body carries besides the sender's new text: quoted replies,
// forwarded messages with their header block, and signatures. Plain-text rules; the HTML
// transformation builds on the same tables.
import type { SubjectKind } from "../mail/subject";

export type HeaderKind = "from" | "date" | "subject" | "to" | "cc" | "other";

const LABELS: Record<HeaderKind, string[]> = {
  from: ["from", "de", "von", "van", "da", "od", "från", "fra", "expéditeur", "absender", "remitente", "mittente", "nadawca", "发件人", "寄件者", "差出人", "lähettäjä", "kimden", "από", "от", "보낸 사람", "من", "מאת"],
  date: ["date", "datum", "sent", "envoyé", "envoyé le", "gesendet", "fecha", "data", "enviado", "enviada", "enviado el", "verzonden", "inviato", "wysłano", "skickat", "sendt", "日期", "发送时间", "時間", "送信日時", "lähetetty", "odesláno", "gönderildi", "gönderilme tarihi", "αποστολή", "отправлено", "보낸 날짜", "تم الإرسال", "נשלח"],
  subject: ["subject", "objet", "sujet", "betreff", "asunto", "oggetto", "onderwerp", "assunto", "temat", "ämne", "emne", "主题", "主旨", "件名", "aihe", "předmět", "konu", "θέμα", "тема", "제목", "الموضوع", "נושא"],
  to: ["to", "à", "a", "an", "para", "aan", "do", "pour", "till", "til", "收件人", "宛先", "vastaanottaja", "komu", "kime", "προς", "кому", "받는 사람", "إلى", "אל"],
  cc: ["cc", "kopie", "cópia", "copie à", "抄送", "kopio", "bilgi", "κοιν.", "копия", "참조", "نسخة", "עותק"],
  other: ["reply-to", "répondre à", "antwort an", "responder a", "bcc", "cci", "importance", "priorité", "wichtigkeit"],
};

const LABEL_KIND = new Map<string, HeaderKind>();
for (const kind of Object.keys(LABELS) as HeaderKind[]) for (const l of LABELS[kind]) if (!LABEL_KIND.has(l)) LABEL_KIND.set(l, kind);

export function headerKindOf(label: string): HeaderKind | null {
  return LABEL_KIND.get(label.trim().toLowerCase()) ?? null;
}

export function normaliseLine(line: string): string {
  return line.replace(/[\u00a0\u202f\u2007]/g, " ").replace(/\s+/g, " ").trim();
}

const FORWARD_WORDS = [
  "Forwarded message", "Message transféré", "Weitergeleitete Nachricht", "Mensaje reenviado", "Messaggio inoltrato",
  "Doorgestuurd bericht", "Wiadomość przekazana dalej", "Mensagem encaminhada", "Mensagem reencaminhada",
  "Vidarebefordrat meddelande", "Videresendt meddelelse", "Videresendt melding", "Välitetty viesti", "Přeposlaná zpráva",
  "İletilen ileti", "Προωθημένο μήνυμα", "Пересылаемое сообщение", "转发的邮件", "転送されたメッセージ", "전달된 메시지",
  "הודעה שהועברה",
];
const BEGIN_FORWARD = [
  "Begin forwarded message", "Début du message réexpédié", "Anfang der weitergeleiteten Nachricht",
  "Inicio del mensaje reenviado", "Inizio messaggio inoltrato",
];
const ORIGINAL_WORDS = [
  "Original Message", "Message d'origine", "Message d’origine", "Message original", "Ursprüngliche Nachricht",
  "Originalnachricht", "Mensaje original", "Messaggio originale", "Oorspronkelijk bericht", "Mensagem original",
];

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const dashed = (words: string[]) => new RegExp(`^-{2,}\\s*(?:${words.map(escape).join("|")})\\s*-{2,}$`, "iu");
const FORWARD_DASHED = dashed(FORWARD_WORDS);
const FORWARD_BEGIN = new RegExp(`^(?:${BEGIN_FORWARD.map(escape).join("|")})\\s*:$`, "iu");
const ORIGINAL_DASHED = dashed(ORIGINAL_WORDS);
const UNDERSCORES = /^_{8,}$/;

export type SeparatorKind = "forward" | "ambiguous" | null;

export function separatorKind(line: string): SeparatorKind {
  const n = normaliseLine(line);
  if (FORWARD_DASHED.test(n) || FORWARD_BEGIN.test(n)) return "forward";
  if (ORIGINAL_DASHED.test(n) || UNDERSCORES.test(n)) return "ambiguous";
  return null;
}

export interface HeaderLine {
  kind: HeaderKind;
  value: string;
}

const HEADER_LINE = /^\*?([^:：*]{1,24}?)\*?\s*[:：]\*?\s*(.*)$/u;

export function headerLine(line: string): HeaderLine | null {
  const m = HEADER_LINE.exec(normaliseLine(line));
  if (!m) return null;
  const kind = headerKindOf(m[1]);
  if (!kind) return null;
  const value = (m[2] ?? "").replace(/\*([^*]+)\*/g, "$1").trim();
  return { kind, value };
}

// The languages of the attribution lines, tried in this order; null where ambiguous.
const ATTRIBUTIONS: [string | null, RegExp][] = [
  ["fr", /^Le\s.+\sa\s+écrit\s?:$/iu],
  ["en", /^On\s.+\swrote\s?:$/iu],
  ["de", /^Am\s.+\sschrieb(?![\p{L}\p{N}_]).*:$/iu],
  ["es", /^El\s.+\sescribió\s?:$/iu],
  ["it", /^Il\s.+\sha\s+scritto\s?:$/iu],
  ["nl", /^Op\s.+\sschreef(?![\p{L}\p{N}_]).*:$/iu],
  ["pl", /^W\s+dniu\s.+\spisze\s?:$/iu],
  ["pl", /\snapisał(?:\(a\)|a)?\s?:$/iu],
  ["pt", /^Em\s.+\sescreveu\s?:$/iu],
  [null, /^Den\s.+\sskrev(?![\p{L}\p{N}_]).*:$/iu],
  ["no", /^.{1,120}\skl\.?\s.{1,40}\sskrev\s.+:$/iu],
  ["fi", /\skirjoitti(?![\p{L}\p{N}_]).*:$/iu],
  ["cs", /^Dne\s.+\snapsal(?:\(a\)|a)?\s?:$/iu],
  ["cs", /\sodesílatel\s.+\snapsal(?:\(a\)|a)?\s?:$/iu],
  ["tr", /\starihinde\s.+\s(?:şunu\s+)?yazdı\s?:$/iu],
  ["el", /\sέγραψε\s?:$/iu],
  ["ru", /\s(?:пишет|написал(?:\(а\)|а)?)\s?:$/iu],
  ["ru", /^.{0,40}\d{4}\s*г\.\s*в\s.+:$/u],
  ["zh", /[写寫]道\s?[:：]$/iu],
  ["ja", /^\d{4}年\d{1,2}月\d{1,2}日.{0,200}[:：]$/iu],
  ["ja", /(?:のメール|は書きました)\s?[:：]$/iu],
  ["ko", /님이\s*작성\s?[:：]$/iu],
  ["ar", /(?:^في\s.+\sكتب\s.+|تمت كتابة ما يلي بواسطة\s.+)\s?:$/iu],
  ["he", /(?:^בתאריך\s.+\sמאת\s.+|\sכתב(?:\/ה|ה)?)\s?:$/iu],
  [null, /^.{1,160}\s(?:wrote|a écrit|schrieb)\s?:$/iu],
];

const BIDI = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** undefined: no attribution; null: an attribution that names no language. */
export function attributionLanguage(text: string): string | null | undefined {
  const n = normaliseLine(text.replace(BIDI, ""));
  if (n.length === 0 || n.length > 400) return undefined;
  for (const [lang, re] of ATTRIBUTIONS) if (re.test(n)) return lang;
  return undefined;
}

export const isAttribution = (text: string) => attributionLanguage(text) !== undefined;

export type Headers = Partial<Record<Exclude<HeaderKind, "other">, string>>;

export interface HeaderBlock {
  headers: Headers;
  known: number;
  end: number;
}

const blank = (l: string) => normaliseLine(l) === "";

export function headerBlock(lines: readonly string[], start: number): HeaderBlock {
  let i = start;
  while (i < lines.length && blank(lines[i])) i++;
  const headers: Headers = {};
  let known = 0;
  let current: HeaderKind | null = null;
  const laterHeader = (from: number) => {
    for (let j = from; j < lines.length && !blank(lines[j]); j++) if (headerLine(lines[j])) return true;
    return false;
  };
  for (; i < lines.length && !blank(lines[i]); i++) {
    const h = headerLine(lines[i]);
    if (h) {
      known++;
      current = h.kind;
      if (h.kind !== "other" && headers[h.kind] === undefined) headers[h.kind] = h.value;
      continue;
    }
    if (current === null || current === "other") break;
    const line = normaliseLine(lines[i]);
    const value = headers[current] ?? "";
    if (value === "" || /[,;]$/.test(value) || line.startsWith("<") || laterHeader(i + 1)) {
      headers[current] = value === "" ? line : `${value} ${line}`;
      continue;
    }
    break;
  }
  return { headers, known, end: i };
}

const QUOTED = /^\s?>/;
export const isQuotedLine = (l: string) => QUOTED.test(l);

function startsFromDateBlock(lines: readonly string[], i: number): boolean {
  const first = headerLine(lines[i]);
  if (!first || first.kind !== "from") return false;
  const b = headerBlock(lines, i);
  return b.headers.date !== undefined && (b.headers.subject !== undefined || b.headers.to !== undefined);
}

// Cheap tests every line of a long body passes before the regular expressions: an
// ambiguous separator starts with a dash or an underscore; a header block opens with a
// "From" label before the line's first colon.
function maySeparate(line: string): boolean {
  const c = line.trimStart().charAt(0);
  return c === "-" || c === "_";
}

function mayOpenHeaders(line: string): boolean {
  const a = line.indexOf(":");
  const b = line.indexOf("：");
  const colon = a < 0 ? b : b < 0 ? a : Math.min(a, b);
  if (colon < 0) return false;
  const label = normaliseLine(line.slice(0, colon)).replace(/^\*/, "").replace(/\*$/, "");
  return headerKindOf(label) === "from";
}

/** The line where a quoted earlier message starts, or -1. */
export function quoteStart(lines: readonly string[], hint: SubjectKind): number {
  if (hint === "forward") return -1;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (isQuotedLine(line)) continue;
    if (maySeparate(line) && separatorKind(line) === "ambiguous" && headerBlock(lines, i + 1).known >= 2) return i;
    if (mayOpenHeaders(line) && startsFromDateBlock(lines, i)) return i;
  }
  return -1;
}

export const splitLines = (text: string) => text.replace(/\r\n?/g, "\n").split("\n");

function trimBlank(lines: readonly string[]): string[] {
  let a = 0;
  let b = lines.length;
  while (a < b && blank(lines[a])) a++;
  while (b > a && blank(lines[b - 1])) b--;
  return lines.slice(a, b);
}

export interface ForwardedBlock {
  note: string;
  headers: Headers;
  body: string;
}

export function forwardedBlock(text: string, hint: SubjectKind): ForwardedBlock | null {
  const lines = splitLines(text);
  const qs = quoteStart(lines, hint);
  const limit = qs < 0 ? lines.length : qs;
  for (let i = 0; i < limit; i++) {
    if (isQuotedLine(lines[i])) continue;
    const sep = separatorKind(lines[i]);
    let from: number;
    if (sep === "forward" || (sep === "ambiguous" && hint === "forward")) from = i + 1;
    else if (hint === "forward" && startsFromDateBlock(lines, i)) from = i;
    else continue;
    let rest = lines.slice(from);
    const firstText = rest.find((l) => !blank(l));
    if (firstText !== undefined && isQuotedLine(firstText)) rest = rest.map((l) => l.replace(/^\s?>\s?/, ""));
    const block = headerBlock(rest, 0);
    if (block.known < 1) continue;
    return {
      note: trimBlank(lines.slice(0, i)).join("\n"),
      headers: block.headers,
      body: trimBlank(rest.slice(block.end)).join("\n"),
    };
  }
  return null;
}

export type SegmentKind = "text" | "signature" | "quote";

export interface TextSegment {
  kind: SegmentKind;
  text: string;
}

// Attribution joins are tried only on lines short enough to be one.
const ATTRIBUTION_LINE_MAX = 400;

function trailingQuoteStart(lines: readonly string[]): number {
  let last = lines.length - 1;
  while (last >= 0 && blank(lines[last])) last--;
  if (last < 0 || !isQuotedLine(lines[last])) return -1;
  let start = last;
  while (start > 0 && (isQuotedLine(lines[start - 1]) || blank(lines[start - 1]))) start--;
  while (start < last && blank(lines[start])) start++;
  let before = start - 1;
  while (before >= 0 && blank(lines[before])) before--;
  for (let n = 1; n <= 3; n++) {
    const first = before - n + 1;
    if (first < 0) break;
    const part = lines.slice(first, before + 1);
    if (part.some((l) => l.length > ATTRIBUTION_LINE_MAX)) break;
    if (isAttribution(part.join(" "))) return first;
  }
  return start;
}

export function segments(text: string, hint: SubjectKind): TextSegment[] {
  const lines = splitLines(text);
  let qs = trailingQuoteStart(lines);
  if (qs < 0) qs = quoteStart(lines, hint);
  const end = qs < 0 ? lines.length : qs;
  let sig = -1;
  for (let i = end - 1; i >= 0; i--) if (lines[i] === "-- ") {
    sig = i;
    break;
  }
  const body = trimBlank(lines.slice(0, sig >= 0 ? sig : end)).join("\n");
  const out: TextSegment[] = [];
  if (body.trim() === "") return text.trim() === "" ? [] : [{ kind: "text", text: text.trim() }];
  out.push({ kind: "text", text: body });
  if (sig >= 0) {
    const s = trimBlank(lines.slice(sig + 1, end)).join("\n");
    if (s.trim() !== "") out.push({ kind: "signature", text: s });
  }
  if (qs >= 0) {
    const q = trimBlank(lines.slice(qs)).join("\n");
    if (q.trim() !== "") out.push({ kind: "quote", text: q });
  }
  return out;
}

export interface ForwardCard {
  headers: Headers;
  text: string;
  folded: boolean;
}

export const MAX_FORWARD_CARDS = 8;

/** The note before the first forwarded message and the chain of forwarded messages inside one another. */
export function forwardChain(text: string, hint: SubjectKind, kindOf: (subject: string) => SubjectKind): { note: string; cards: ForwardCard[] } | null {
  const first = forwardedBlock(text, hint);
  if (!first) return null;
  const cards: ForwardCard[] = [];
  let block: ForwardedBlock = first;
  for (;;) {
    const card: ForwardCard = { headers: block.headers, text: block.body, folded: cards.length > 0 };
    cards.push(card);
    if (cards.length >= MAX_FORWARD_CARDS) break;
    const next = forwardedBlock(block.body, kindOf(block.headers.subject ?? ""));
    if (!next) break;
    card.text = next.note;
    block = next;
  }
  return { note: first.note, cards };
}

/** A message's signature, as the conversation view compares them (text bodies). */
export function textSignature(text: string, hint: SubjectKind): string | null {
  const fwd = forwardedBlock(text, null);
  const segs = fwd ? segments(fwd.note, null) : segments(text, hint);
  return segs.find((s) => s.kind === "signature")?.text ?? null;
}
