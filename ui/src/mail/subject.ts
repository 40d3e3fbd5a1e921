// Reply and forward prefixes of subjects in many languages, and the bracket tag of lists.

export type SubjectKind = "reply" | "forward" | null;

export interface SubjectParts {
  base: string;
  kind: SubjectKind;
  tag: string | null;
}

const REPLY = new Set(["re", "ré", "ref", "réf", "rif", "res", "aw", "antw", "antwort", "sv", "vs", "odp", "odg", "ynt", "atb", "vá", "απ", "σχετ", "ответ", "отв", "回复", "答复", "回覆", "返信", "회신", "رد", "תגובה", "תשובה"]);
const FORWARD = new Set(["fw", "fwd", "tr", "trans", "wg", "enc", "rv", "doorst", "vl", "vb", "pd", "ilt", "i̇lt", "πρθ", "пересл", "переслано", "转发", "轉寄", "轉發", "転送", "전달", "تحويل", "העבר"]);

const PREFIX = /^\s*([^\s:：[\]()^]{1,12})\s*(?:\[\d+\]|\(\d+\)|\^\d+)?\s*[:：]\s*/u;
const TAG = /^\s*(\[[^\]]{1,60}\])\s*/u;
const LOWER_LATIN = /^(?=\p{Script=Latin})\p{Ll}/u;
const TRAILING_FWD = /\s*\(fwd\)\s*$/i;

function prefixKind(word: string): SubjectKind {
  if (word === "R") return "reply";
  if (word === "I") return "forward";
  const lower = word.toLowerCase();
  if (LOWER_LATIN.test(word) && lower !== "re" && lower !== "fw" && lower !== "fwd") return null;
  if (REPLY.has(lower)) return "reply";
  if (FORWARD.has(lower)) return "forward";
  return null;
}

/** The recognised prefix at the start of the text: its length and kind. */
function prefixAt(text: string): { length: number; kind: "reply" | "forward" } | null {
  const m = PREFIX.exec(text);
  if (!m) return null;
  const kind = prefixKind(m[1]);
  return kind ? { length: m[0].length, kind } : null;
}

export function subjectParts(subject: string | null | undefined): SubjectParts {
  let text = (subject ?? "").trim();
  let kind: SubjectKind = null;
  let tag: string | null = null;
  for (let i = 0; i < 20; i++) {
    const t = TAG.exec(text);
    if (t && prefixAt(text.slice(t[0].length))) {
      tag ??= t[1];
      text = text.slice(t[0].length);
      continue;
    }
    const p = prefixAt(text);
    if (!p) break;
    kind ??= p.kind;
    text = text.slice(p.length);
  }
  if (TRAILING_FWD.test(text)) {
    text = text.replace(TRAILING_FWD, "");
    kind ??= "forward";
  }
  return { base: text.trim(), kind, tag };
}

export function displaySubject(subject: string | null | undefined): { text: string; kind: SubjectKind } {
  const p = subjectParts(subject);
  return { text: p.tag ? (p.base ? `${p.tag} ${p.base}` : p.tag) : p.base, kind: p.kind };
}

export function replySubject(subject: string | null | undefined, kind: "reply" | "forward"): string {
  return `${kind === "reply" ? "Re" : "Fwd"}: ${displaySubject(subject).text}`;
}
