// Marking the search terms in the shown body (the text splitting is termSegments').
import { insertPolicy, parseMail, sanitizeMail } from "./mailDocument";
import { linkBase as defaultLinkBase } from "./linkBase";
import { splitByTerms } from "./termSegments";

export { splitByTerms, type Segment } from "./termSegments";

/** Marks the terms in the text nodes of a parsed body; answers whether anything was marked. */
export function markTermsDocument(doc: Document, terms: readonly string[]): boolean {
  if (terms.every((t) => !t.trim())) return false;
  const texts: Text[] = [];
  const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = (n as Text).parentElement?.localName;
    if (parent !== "script" && parent !== "style") texts.push(n as Text);
  }
  let marked = false;
  for (const node of texts) {
    const parts = splitByTerms(node.data, terms);
    if (parts.length === 1 && !parts[0].mark) continue;
    marked = true;
    const frag = doc.createDocumentFragment();
    for (const p of parts) {
      if (!p.mark) frag.appendChild(doc.createTextNode(p.text));
      else {
        const mark = doc.createElement("mark");
        mark.textContent = p.text;
        frag.appendChild(mark);
      }
    }
    node.replaceWith(frag);
  }
  return marked;
}

export function markSearchTerms(html: string, terms: readonly string[], base: string = defaultLinkBase()): string {
  if (terms.length === 0 || typeof DOMParser === "undefined") return html;
  const doc = parseMail(html);
  if (!markTermsDocument(doc, terms)) return html;
  sanitizeMail(doc, base);
  insertPolicy(doc);
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}
