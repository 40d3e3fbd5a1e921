// A small linear scanner over CSS text that finds every value that can load something:
// url(...) tokens and quoted strings (image-set("..."), @import "..."). Each match is
// handed to a callback that may replace it. One pass, no regular expression over the text.

export interface CssValue {
  value: string;
  /** False for the target of an @import (a style sheet, not an image). */
  image: boolean;
  kind: "url" | "string";
}

/** Answers the replacement text of the whole token, or null to keep it. */
export type CssReplace = (found: CssValue) => string | null;

function isIdentChar(c: string): boolean {
  return /[A-Za-z0-9_\-\u0080-\uffff]/.test(c);
}

function readString(text: string, start: number): { value: string; end: number } {
  const quote = text[start];
  let j = start + 1;
  while (j < text.length && text[j] !== quote && text[j] !== "\n") j += text[j] === "\\" ? 2 : 1;
  const value = text.slice(start + 1, Math.min(j, text.length));
  return { value, end: j < text.length && text[j] === quote ? j + 1 : Math.min(j, text.length) };
}

function scan(text: string, replace: CssReplace): string {
  let out = "";
  let flushed = 0;
  let at = "";
  let i = 0;
  const n = text.length;
  const put = (from: number, to: number, replacement: string | null) => {
    if (replacement === null) return;
    out += text.slice(flushed, from) + replacement;
    flushed = to;
  };
  while (i < n) {
    const c = text[i];
    if (c === "/" && text[i + 1] === "*") {
      const j = text.indexOf("*/", i + 2);
      i = j < 0 ? n : j + 2;
    } else if (c === '"' || c === "'") {
      const s = readString(text, i);
      put(i, s.end, replace({ value: s.value, image: at !== "import", kind: "string" }));
      i = s.end;
    } else if (c === "@") {
      let j = i + 1;
      while (j < n && isIdentChar(text[j])) j++;
      at = text.slice(i + 1, j).toLowerCase();
      i = j;
    } else if (c === ";" || c === "{" || c === "}") {
      at = "";
      i++;
    } else if ((c === "u" || c === "U") && text.slice(i, i + 4).toLowerCase() === "url(" && (i === 0 || !isIdentChar(text[i - 1]))) {
      let j = i + 4;
      while (j < n && /\s/.test(text[j])) j++;
      let value: string;
      let end: number;
      if (text[j] === '"' || text[j] === "'") {
        const s = readString(text, j);
        value = s.value;
        const close = text.indexOf(")", s.end);
        end = close < 0 ? n : close + 1;
      } else {
        const close = text.indexOf(")", j);
        end = close < 0 ? n : close + 1;
        value = text.slice(j, close < 0 ? n : close).trim();
      }
      put(i, end, replace({ value, image: at !== "import", kind: "url" }));
      i = end;
    } else {
      i++;
    }
  }
  return flushed === 0 ? text : out + text.slice(flushed);
}

/** CSS escapes written out, so that "u\72l(" or "\68ttp" cannot hide a value. */
export function decodeCssEscapes(text: string): string {
  return text.replace(/\\(?:([0-9a-fA-F]{1,6})[ \t\n\r\f]?|([^\n0-9a-fA-F]))/g, (_m, hex: string | undefined, ch: string | undefined) => {
    if (ch !== undefined) return ch;
    const cp = parseInt(hex!, 16);
    return cp > 0 && cp <= 0x10ffff ? String.fromCodePoint(cp) : "\ufffd";
  });
}

/**
 * Runs `replace` over every loading value of the CSS text; answers the new text (the
 * same string when nothing changed). A text with escapes is also read with them written
 * out, and that reading wins when it finds something to replace.
 */
export function rewriteCss(text: string, replace: CssReplace): string {
  const plain = scan(text, replace);
  if (!text.includes("\\")) return plain;
  const decoded = decodeCssEscapes(text);
  if (decoded === text) return plain;
  let hit = false;
  const again = scan(decoded, (v) => {
    const r = replace(v);
    if (r !== null) hit = true;
    return r;
  });
  return hit ? again : plain;
}

/** Only reads: every loading value, in order (the escape-free reading when there are escapes). */
export function cssValues(text: string): CssValue[] {
  const found: CssValue[] = [];
  scan(text.includes("\\") ? decodeCssEscapes(text) : text, (v) => {
    found.push(v);
    return null;
  });
  return found;
}
