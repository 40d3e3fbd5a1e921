// Splitting a text at the search terms, for the list rows and the plain-text body.
// Matching ignores case and accents and starts at word beginnings; a match runs to the
// end of its word. Apart from the body's document code, which the list does not need.

export interface Segment {
  text: string;
  mark: boolean;
}

function fold(s: string): string {
  return s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

const WORD = /[\p{L}\p{N}]/u;

/** The folded text and, for every folded position, where its character sits in the text. */
function folded(text: string): { text: string; from: number[]; to: number[] } {
  let out = "";
  const from: number[] = [];
  const to: number[] = [];
  let at = 0;
  for (const ch of text) {
    const code = ch.charCodeAt(0);
    // Plain ASCII needs no decomposition.
    const f = code < 0x80 ? (code >= 65 && code <= 90 ? String.fromCharCode(code + 32) : ch) : fold(ch);
    for (let k = 0; k < f.length; k++) {
      from.push(at);
      to.push(at + ch.length);
    }
    out += f;
    at += ch.length;
  }
  return { text: out, from, to };
}

export function splitByTerms(text: string, terms: readonly string[]): Segment[] {
  const wanted = terms.map((t) => fold(t.trim())).filter(Boolean);
  if (!text || wanted.length === 0) return [{ text, mark: false }];
  const f = folded(text);
  const ranges: [number, number][] = [];
  for (const term of wanted) {
    for (let pos = f.text.indexOf(term); pos >= 0; pos = f.text.indexOf(term, pos + 1)) {
      if (pos > 0 && WORD.test(f.text[pos - 1])) continue;
      let end = pos + term.length;
      while (end < f.text.length && WORD.test(f.text[end])) end++;
      ranges.push([f.from[pos], f.to[end - 1]]);
    }
  }
  if (ranges.length === 0) return [{ text, mark: false }];
  ranges.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const out: Segment[] = [];
  let done = 0;
  for (const [start, end] of ranges) {
    if (end <= done) continue;
    const s = Math.max(start, done);
    if (s > done) out.push({ text: text.slice(done, s), mark: false });
    out.push({ text: text.slice(s, end), mark: true });
    done = end;
  }
  if (done < text.length) out.push({ text: text.slice(done), mark: false });
  return out;
}
