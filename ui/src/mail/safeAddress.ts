// The safe form of a sender address: invisible characters made visible, look-alike
// domains shown in their ASCII ("xn--") form and marked suspicious.
import { toUnicode } from "punycode/";

export interface SafeAddress {
  addr: string;
  suspicious: boolean;
}

export interface SafeDomain {
  shown: string;
  suspicious: boolean;
}

const EDGE_BLANKS = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/gu;
const INVISIBLE =
  /[\u0000-\u001f\u007f-\u009f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u202a-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff0-\ufff8\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e0fff}]/gu;
const URL_UNSAFE = /[\s\u0000-\u001f\u007f%#/:<>?@[\\\]^|]/u;
const CYRILLIC_LOOKALIKES = "аеорсухіјѕһԁԛԝӏ";

const SCRIPTS = [
  "Latin", "Cyrillic", "Greek", "Han", "Hiragana", "Katakana", "Hangul", "Bopomofo", "Arabic", "Hebrew", "Armenian",
  "Georgian", "Thai", "Devanagari", "Bengali", "Tamil", "Telugu", "Kannada", "Malayalam", "Gujarati", "Gurmukhi",
  "Sinhala", "Khmer", "Lao", "Myanmar", "Tibetan", "Ethiopic", "Mongolian", "Cherokee",
] as const;
const SCRIPT_TESTS = SCRIPTS.map((s) => [s, new RegExp(`^\\p{Script=${s}}$`, "u")] as const);
const ALLOWED_MIXES = [
  new Set(["Latin", "Han", "Hiragana", "Katakana"]),
  new Set(["Latin", "Han", "Bopomofo"]),
  new Set(["Latin", "Han", "Hangul"]),
];
const IGNORED = /^[\p{Script=Common}\p{Script=Inherited}]$/u;
const LETTER_OR_MARK = /^[\p{L}\p{M}]$/u;

function scriptOf(ch: string): string {
  for (const [name, re] of SCRIPT_TESTS) if (re.test(ch)) return name;
  return "Other";
}

function mixesScripts(label: string): boolean {
  const seen = new Set<string>();
  for (const ch of label) {
    if (!LETTER_OR_MARK.test(ch) || IGNORED.test(ch)) continue;
    seen.add(scriptOf(ch));
  }
  if (seen.size <= 1) return false;
  return !ALLOWED_MIXES.some((allowed) => [...seen].every((s) => allowed.has(s)));
}

function decodeLabels(domain: string): string {
  return domain
    .split(".")
    .map((label) => {
      if (!/^xn--/i.test(label)) return label;
      try {
        return toUnicode(label.toLowerCase());
      } catch {
        return label;
      }
    })
    .join(".");
}

const ASCII = /^[\x00-\x7f]*$/;

export function safeDomain(raw: string): SafeDomain {
  let domain = raw.replace(EDGE_BLANKS, "");
  if (domain.endsWith(".")) domain = domain.slice(0, -1);
  if (new RegExp(INVISIBLE.source, "u").test(domain))
    return { shown: domain.toLowerCase().replace(INVISIBLE, "\ufffd"), suspicious: true };
  if (ASCII.test(domain) && !/(^|\.)xn--/i.test(domain)) return { shown: domain, suspicious: false };
  let ascii = domain.toLowerCase();
  let unicode = decodeLabels(ascii);
  if (!URL_UNSAFE.test(domain)) {
    try {
      ascii = new URL(`http://${domain}/`).hostname;
      unicode = decodeLabels(ascii);
    } catch {
      // Not a host the URL parser takes: the plain forms stand.
    }
  }
  const labels = unicode.split(".");
  const last = labels[labels.length - 1] ?? "";
  const lookalike = (label: string) => label.length > 0 && Array.from(label.toLowerCase()).every((c) => CYRILLIC_LOOKALIKES.includes(c));
  const suspicious =
    new RegExp(INVISIBLE.source, "u").test(unicode) ||
    labels.some(mixesScripts) ||
    (ASCII.test(last) && labels.some(lookalike));
  return { shown: suspicious ? ascii : unicode, suspicious };
}

export function safeAddress(address: string): SafeAddress {
  const at = address.lastIndexOf("@");
  if (at <= 0) return { addr: address, suspicious: false };
  const d = safeDomain(address.slice(at + 1));
  return { addr: `${address.slice(0, at)}@${d.shown}`, suspicious: d.suspicious };
}
