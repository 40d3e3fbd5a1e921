// Mailing-list digests: a plain-text body made of a table of contents and the day's messages,
// split back into those messages so each reads, and is answered, on its own.

export interface DigestEntry {
  from: string;
  date: string | null;
  subject: string | null;
  messageId: string | null;
  references: string[];
  body: string;
}

export interface Digest {
  preamble: string;
  entries: DigestEntry[];
  trailer: string;
}

const MAX_ENTRIES = 1000;
const MAX_REFERENCES = 50;
const END_OF = /^End of .*Digest\b/i;
const END_OF_BODY = /^End of .*Digest/i;
const HEADER = /^([A-Za-z][A-Za-z0-9-]*):[ \t]?(.*)$/;
const SPLIT = "-".repeat(30);

const isBlank = (l: string) => l.trim() === "";

function trimBlankLines(lines: string[]): string {
  let a = 0;
  let b = lines.length;
  while (a < b && isBlank(lines[a])) a++;
  while (b > a && isBlank(lines[b - 1])) b--;
  return lines.slice(a, b).join("\n");
}

function lastNonBlank(lines: string[], before: number): number {
  for (let i = before - 1; i >= 0; i--) if (!isBlank(lines[i])) return i;
  return -1;
}

const tokens = (value: string | undefined) => (value ?? "").match(/<[^<>]*>/g) ?? [];

interface Part {
  headers: Map<string, string> | null;
  body: string[];
  all: string[];
}

function readPart(lines: string[]): Part {
  let i = 0;
  while (i < lines.length && isBlank(lines[i])) i++;
  const headers = new Map<string, string>();
  let last: string | null = null;
  let ok = i < lines.length;
  for (; i < lines.length && !isBlank(lines[i]); i++) {
    const line = lines[i];
    if ((line.startsWith(" ") || line.startsWith("\t")) && last !== null) {
      if (headers.get(last) !== undefined && last !== "") headers.set(last, `${headers.get(last)} ${line.trim()}`);
      continue;
    }
    const m = HEADER.exec(line);
    if (!m) {
      ok = false;
      break;
    }
    const name = m[1].toLowerCase();
    if (headers.has(name)) last = "";
    else {
      headers.set(name, m[2]);
      last = name;
    }
  }
  return { headers: ok ? headers : null, body: lines.slice(i + 1), all: lines };
}

/** The digest a plain-text body holds, or null when it is an ordinary message. */
export function parseDigest(input: string): Digest | null {
  const lines = input.replace(/\r\n?/g, "\n").split("\n");
  const stars = lastNonBlank(lines, lines.length);
  if (stars < 0 || !/^\*{3,}$/.test(lines[stars].trim())) return null;
  const end = lastNonBlank(lines, stars);
  if (end < 0 || !END_OF.test(lines[end])) return null;

  const contentsEnd = lines.findIndex((l) => /^-{60,80}$/.test(l.trimEnd()));
  if (contentsEnd < 0) return null;
  const preamble = trimBlankLines(lines.slice(0, contentsEnd));

  const parts: string[][] = [[]];
  for (const line of lines.slice(contentsEnd + 1)) {
    if (line.trimEnd() === SPLIT) parts.push([]);
    else parts[parts.length - 1].push(line === ` ${SPLIT}` ? SPLIT : line);
  }

  const entries: DigestEntry[] = [];
  const trailer: string[] = [];
  for (const lines of parts) {
    const part = readPart(lines);
    const from = part.headers?.get("from");
    if (!part.headers || from === undefined || entries.length >= MAX_ENTRIES) {
      if (entries.length > 0) {
        const text = trimBlankLines(part.all);
        if (text !== "") trailer.push(text);
      }
      continue;
    }
    let body = part.body;
    const cut = body.findIndex((l) => END_OF_BODY.test(l));
    if (cut >= 0) {
      trailer.push(trimBlankLines(body.slice(cut)));
      body = body.slice(0, cut);
    }
    const h = part.headers;
    const refs = tokens(h.get("references"));
    entries.push({
      from,
      date: h.get("date") ?? null,
      subject: h.get("subject") ?? null,
      messageId: tokens(h.get("message-id"))[0] ?? null,
      references: (refs.length > 0 ? refs : tokens(h.get("in-reply-to"))).slice(-MAX_REFERENCES),
      body: trimBlankLines(body),
    });
  }
  if (entries.length === 0) return null;
  return { preamble, entries, trailer: trailer.join("\n\n") };
}

/** The sender's display name: the name before an address, the name in parentheses after one, else the text. */
export function senderName(from: string): string {
  const t = from.trim();
  const angle = /^"?([^"<]*?)"?\s*<[^<>]*>\s*$/.exec(t);
  if (angle && angle[1].trim() !== "") return angle[1].trim();
  if (angle) return (/<([^<>]*)>/.exec(t)?.[1] ?? t).trim();
  const paren = /^\S+@\S+\s*\(([^()]*)\)\s*$/.exec(t);
  if (paren && paren[1].trim() !== "") return paren[1].trim();
  return t;
}

/** The address of a From text: inside angle brackets, else the first token with an at sign. */
export function senderAddress(from: string): string {
  const bracket = /<([^<>]*)>/.exec(from);
  if (bracket) return bracket[1].trim();
  return from.split(/\s+/).find((w) => w.includes("@")) ?? "";
}
