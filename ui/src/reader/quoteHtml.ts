// Folding inside an HTML body: forwarded messages become cards, a trailing quote collapses
// behind a "···" pill, signatures are marked and may be folded. Works on the parsed
// document; every inserted class carries the vq- prefix.
import type { SubjectKind } from "../mail/subject";
import { headerBlock, isAttribution, normaliseLine, separatorKind, type Headers } from "./quoteText";

export interface FoldLabels {
  showQuoted: string;
  hideQuoted: string;
  forwardedBy: (name: string) => string;
  forwardedMessage: string;
  subject: string;
  to: string;
  cc: string;
  signature: string;
  showSignature: string;
  hideSignature: string;
}

export interface FoldOptions {
  hint: SubjectKind;
  forwarder?: string | null;
  signatureFold?: "open" | "closed" | null;
  labels?: Partial<FoldLabels>;
}

const BLOCKS = new Set(
  "ADDRESS ARTICLE ASIDE BLOCKQUOTE CENTER DD DETAILS DIV DL DT FIELDSET FIGURE FOOTER FORM H1 H2 H3 H4 H5 H6 HEADER HR LI MAIN NAV OL P PRE SECTION SUMMARY TABLE TBODY TFOOT THEAD TR UL".split(" "),
);
const HIDDEN = new Set(["STYLE", "SCRIPT", "HEAD", "TITLE", "TEMPLATE"]);
const SIGNATURE_SELECTOR = '.gmail_signature, [data-smartmail="gmail_signature"], .moz-signature, #Signature, #signature';
const TABLE_PARTS = new Set(["TABLE", "CAPTION", "TBODY", "THEAD", "TFOOT", "TR", "TD", "TH"]);
const INLINE_WRAP = new Set(["P", "SPAN", "FONT", "B", "I", "A", "EM", "STRONG"]);
export const TEXT_LINES_NODE_CAP = 400;

const isElement = (n: Node | null): n is Element => n?.nodeType === 1;

function hasText(node: Node): boolean {
  if (node.nodeType === 3) return normaliseLine(node.nodeValue ?? "") !== "";
  if (!isElement(node) || HIDDEN.has(node.tagName)) return false;
  for (const c of Array.from(node.childNodes)) if (hasText(c)) return true;
  return false;
}

export function isEmptyNode(node: Node): boolean {
  if (node.nodeType === 8) return true;
  if (node.nodeType === 3) return normaliseLine(node.nodeValue ?? "") === "";
  if (!isElement(node)) return true;
  if (node.tagName === "IMG" || node.tagName === "HR" || node.querySelector("img")) return false;
  return !hasText(node);
}

/** The rendered text of a node as normalised non-empty lines; null past the node cap. */
export function textLines(node: Node): string[] | null {
  let current = "";
  const raw: string[] = [];
  let visited = 0;
  const breakLine = () => {
    raw.push(current);
    current = "";
  };
  const walk = (n: Node, pre: boolean): boolean => {
    if (++visited > TEXT_LINES_NODE_CAP) return false;
    if (n.nodeType === 3) {
      const v = n.nodeValue ?? "";
      if (pre) {
        const parts = v.split("\n");
        parts.forEach((p, i) => {
          if (i > 0) breakLine();
          current += p;
        });
      } else current += v.replace(/\s+/g, " ");
      return true;
    }
    if (!isElement(n) || HIDDEN.has(n.tagName)) return true;
    if (n.tagName === "BR") {
      breakLine();
      return true;
    }
    const block = BLOCKS.has(n.tagName);
    if (block) breakLine();
    for (const c of Array.from(n.childNodes)) if (!walk(c, pre || n.tagName === "PRE")) return false;
    if (n.tagName === "TD" || n.tagName === "TH") current += " ";
    if (block) breakLine();
    return true;
  };
  if (!walk(node, false)) return null;
  breakLine();
  return raw.map(normaliseLine).filter((l) => l !== "");
}

function isHeaderOnly(node: Node): boolean {
  const lines = textLines(node);
  if (!lines || lines.length === 0) return false;
  const rest = lines.filter((l) => separatorKind(l) === null);
  if (rest.length === 0) return true;
  const b = headerBlock(rest, 0);
  return b.known >= 1 && b.end >= rest.length;
}

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const w = root.ownerDocument!.createTreeWalker(root, 4);
  for (let n = w.nextNode(); n; n = w.nextNode()) out.push(n as Text);
  return out;
}

function el(doc: Document, tag: string, cls: string, text?: string): HTMLElement {
  const e = doc.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function prevMeaningful(node: Node): Node | null {
  let p = node.previousSibling;
  while (p && isEmptyNode(p)) p = p.previousSibling;
  return p;
}

function precededByAttribution(node: Node): boolean {
  const p = prevMeaningful(node);
  if (!p) return false;
  const lines = p.nodeType === 3 ? [normaliseLine(p.nodeValue ?? "")] : textLines(p);
  if (!lines || lines.length === 0 || lines.length > 3) return false;
  return isAttribution(lines.join(" ")) || isAttribution(lines[lines.length - 1]);
}

/** A blockquote's first non-blank text, remembered for one pass over an unchanged document. */
type FirstTexts = Map<Element, Text | undefined>;

function firstText(p: Element, cache: FirstTexts): Text | undefined {
  if (cache.has(p)) return cache.get(p);
  const first = textNodes(p).find((t) => normaliseLine(t.nodeValue ?? "") !== "");
  cache.set(p, first);
  return first;
}

function insideQuote(node: Node, cache: FirstTexts): boolean {
  for (let p = node.parentElement; p; p = p.parentElement) {
    if (p.classList.contains("gmail_quote")) return true;
    if (p.tagName !== "BLOCKQUOTE") continue;
    if (firstText(p, cache) !== node) return true;
    if (precededByAttribution(p) || p.previousElementSibling?.classList.contains("moz-cite-prefix")) return true;
  }
  return false;
}

// Forwarded cards: a separator line, the header lines after it, and the rest becomes the card's body.
function makeForwardCards(doc: Document, o: FoldOptions): number {
  const body = doc.body;
  if (!body) return 0;
  let made = 0;
  const rejected = new Set<Node>();
  for (let pass = 0; pass < 5; pass++) {
    // Each card changes the document: what is remembered holds for one pass only.
    const firsts: FirstTexts = new Map();
    const candidate = textNodes(body).find((t) => {
      if (rejected.has(t) || t.parentElement?.closest(".vq-fwd-head")) return false;
      const kind = separatorKind(t.nodeValue ?? "");
      if (kind !== "forward" && !(kind === "ambiguous" && o.hint === "forward" && pass === 0)) return false;
      return !insideQuote(t, firsts);
    });
    if (!candidate) break;
    let top: Node = candidate;
    while (top.parentNode && top.parentNode !== body && (top.parentNode as Element).tagName !== "BLOCKQUOTE" && isHeaderOnly(top.parentNode))
      top = top.parentNode;
    const heads: Node[] = [top];
    for (let s = top.nextSibling; s; s = s.nextSibling) {
      if (isElement(s) && s.tagName === "HR") break;
      if (isEmptyNode(s) || isHeaderOnly(s)) heads.push(s);
      else break;
    }
    const lines = heads.flatMap((h) => (h.nodeType === 3 ? [normaliseLine(h.nodeValue ?? "")] : textLines(h) ?? []));
    const rest = lines.filter((l) => l !== "" && separatorKind(l) === null);
    // A header block whose lines came as one text node: split at each known label.
    const block = headerBlock(rest.length === 1 ? splitHeaderRun(rest[0]) : rest, 0);
    if (block.known < 1) {
      heads.forEach((h) => rejected.add(h));
      textNodes(top).forEach((t) => rejected.add(t));
      rejected.add(candidate);
      continue;
    }
    const parent = top.parentNode!;
    const card = buildCard(doc, block.headers, o);
    const last = heads[heads.length - 1];
    let moving = last.nextSibling;
    parent.insertBefore(card, top);
    const cardBody = card.querySelector(".vq-fwd-body")!;
    while (moving) {
      const next = moving.nextSibling;
      cardBody.appendChild(moving);
      moving = next;
    }
    for (let p = card.previousSibling; p && (isEmptyNode(p) || (isElement(p) && (p.tagName === "HR" || p.id === "appendonsend"))); ) {
      const prev = p.previousSibling;
      if (isElement(p) && (p.tagName === "HR" || p.id === "appendonsend")) p.remove();
      p = prev;
    }
    heads.forEach((h) => h.parentNode?.removeChild(h));
    for (let i = 0; i < 32; i++) {
      const bq = card.parentElement;
      if (!bq || bq.tagName !== "BLOCKQUOTE" || !Array.from(bq.childNodes).every((c) => c === card || isEmptyNode(c))) break;
      bq.replaceWith(...Array.from(bq.childNodes));
    }
    if (o.forwarder && o.labels?.forwardedBy) card.parentNode!.insertBefore(el(doc, "div", "vq-fwd-by", o.labels.forwardedBy(o.forwarder)), card);
    made++;
  }
  return made;
}

function splitHeaderRun(line: string): string[] {
  return line.split(/\s(?=(?:From|Date|Sent|Subject|To|Cc|De|Von|Datum|Betreff|Objet|An|À)\s?:)/iu);
}

function buildCard(doc: Document, h: Headers, o: FoldOptions): HTMLElement {
  const card = el(doc, "div", "vq-fwd");
  card.setAttribute("role", "group");
  if (o.labels?.forwardedMessage) card.setAttribute("aria-label", o.labels.forwardedMessage);
  const head = el(doc, "div", "vq-fwd-head");
  head.appendChild(el(doc, "div", "vq-fwd-from", h.from ?? ""));
  if (h.date) head.appendChild(el(doc, "div", "vq-fwd-meta", h.date));
  const rows: [string | undefined, string][] = [
    [h.subject, o.labels?.subject ?? "Subject:"],
    [h.to, o.labels?.to ?? "To:"],
    [h.cc, o.labels?.cc ?? "Cc:"],
  ];
  for (const [value, label] of rows) {
    if (!value) continue;
    const row = el(doc, "div", "vq-fwd-meta");
    row.appendChild(el(doc, "span", "vq-fwd-k", label));
    row.appendChild(doc.createTextNode(` ${value}`));
    head.appendChild(row);
  }
  card.appendChild(head);
  card.appendChild(el(doc, "div", "vq-fwd-body"));
  return card;
}

const QUOTE_SELECTOR =
  'blockquote[type="cite"], .gmail_quote, .moz-cite-prefix, .yahoo_quoted, .protonmail_quote, #appendonsend, [id^="divRplyFwdMsg"], #mail-editor-reference-message-container';
const isTail = (e: Element) =>
  e.id === "appendonsend" || e.id.startsWith("divRplyFwdMsg") || e.id === "mail-editor-reference-message-container";

function quoteGroups(doc: Document): Node[][] {
  const body = doc.body;
  const found = new Set<Element>(Array.from(body.querySelectorAll(QUOTE_SELECTOR)));
  for (const bq of Array.from(body.querySelectorAll("blockquote"))) if (!found.has(bq) && precededByAttribution(bq)) found.add(bq);
  const candidates = [...found].sort((a, b) => (a.compareDocumentPosition(b) & 4 ? -1 : 1));
  const groups: Node[][] = [];
  const inGroup = (e: Element) => groups.some((g) => g.some((n) => n !== e && n.contains(e)));
  for (const c of candidates) {
    if (c.querySelector(".vq-fwd") || c.closest(".vq-fwd-head") || inGroup(c)) continue;
    if (candidates.some((o) => o !== c && o.contains(c) && !o.querySelector(".vq-fwd"))) continue;
    const group: Node[] = [];
    if (isTail(c)) {
      for (let n: Node | null = c; n; n = n.nextSibling) group.push(n);
      let earliest = -1;
      const before: Node[] = [];
      for (let p = c.previousSibling; p; p = p.previousSibling) {
        const hr = isElement(p) && (p.tagName === "HR" || p.id === "appendonsend");
        if (!hr && !isEmptyNode(p)) break;
        before.unshift(p);
        if (hr) earliest = before.length;
      }
      if (earliest >= 0) group.unshift(...before.slice(before.length - earliest));
    } else if (c.classList.contains("moz-cite-prefix")) {
      group.push(c);
      for (let n = c.nextSibling; n; n = n.nextSibling) {
        group.push(n);
        if (!isEmptyNode(n)) break;
      }
    } else {
      const lead: Node[] = [];
      let p = c.previousSibling;
      while (p && isEmptyNode(p)) {
        lead.unshift(p);
        p = p.previousSibling;
      }
      if (p && precededByAttribution(c)) group.push(p, ...lead);
      group.push(c);
    }
    groups.push(group);
  }
  return groups;
}

/** Whether visible text or an image lies outside the skipped parts (after `after` only, when given). */
function meaningfulOutside(doc: Document, skip: (n: Node) => boolean, after: Node | null): boolean {
  // A skipped element's whole subtree is left out in one step.
  const w = doc.createTreeWalker(doc.body, 1 | 4, {
    acceptNode: (n) => (skip(n) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const following = (node: Node): Node | null => {
    let up: Node | null = node;
    while (up && up !== doc.body && !up.nextSibling) up = up.parentNode;
    return !up || up === doc.body ? null : up.nextSibling;
  };
  let n: Node | null;
  if (after) {
    n = following(after);
    while (n && skip(n)) n = following(n);
    if (!n) return false;
    w.currentNode = n;
  } else n = w.nextNode();
  for (; n; n = w.nextNode()) {
    if (n.nodeType === 3) {
      const parent = n.parentElement;
      if (parent && (parent.closest("style, script, title") || normaliseLine(n.nodeValue ?? "") === "")) continue;
      return true;
    }
    if (isElement(n) && n.tagName === "IMG") return true;
  }
  return false;
}

function makeQuoteFolds(doc: Document, o: FoldOptions): number {
  const groups = quoteGroups(doc);
  const accepted: Node[][] = [];
  const inAccepted = (n: Node) => accepted.some((g) => g.some((m) => m === n || m.contains(n)));
  const inSignature = (n: Node) => Boolean((isElement(n) ? n : n.parentElement)?.closest(SIGNATURE_SELECTOR));
  for (let i = groups.length - 1; i >= 0; i--) {
    const g = groups[i];
    const last = g[g.length - 1];
    if (meaningfulOutside(doc, (n) => inAccepted(n) || inSignature(n), last)) break;
    accepted.push(g);
  }
  if (accepted.length === 0) return 0;
  // Folding everything would leave an empty pane: keep it all visible then.
  const inGroups = (n: Node) => inAccepted(n);
  if (!meaningfulOutside(doc, inGroups, null)) return 0;
  for (const g of accepted) {
    const details = el(doc, "details", "vq-quote");
    const summary = el(doc, "summary", "vq-dots");
    if (o.labels?.showQuoted) summary.title = o.labels.showQuoted;
    const dots = el(doc, "span", "vq-dots-txt", "···");
    dots.setAttribute("aria-hidden", "true");
    summary.append(dots, el(doc, "span", "vq-sr vq-show", o.labels?.showQuoted ?? ""), el(doc, "span", "vq-sr vq-hide", o.labels?.hideQuoted ?? ""));
    details.appendChild(summary);
    g[0].parentNode!.insertBefore(details, g[0]);
    for (const n of g) details.appendChild(n);
  }
  return accepted.length;
}

const inProtected = (n: Node) => {
  const e = isElement(n) ? n : n.parentElement;
  return Boolean(e?.closest(".vq-quote, blockquote, .vq-fwd-head, .vq-sig"));
};

const DASH_LINE = /(^|\n)[ \t]*--[ \t]?(\n|$)/;

function makeSignatureMarks(doc: Document): number {
  let made = 0;
  for (const sig of Array.from(doc.body.querySelectorAll(SIGNATURE_SELECTOR))) {
    if (inProtected(sig) || sig.parentElement?.closest(".vq-sig") || isEmptyNode(sig)) continue;
    for (let p = sig.previousSibling; p && isEmptyNode(p); p = p.previousSibling)
      if (isElement(p) && p.classList.contains("gmail_signature_prefix")) {
        if (isElement(p.nextSibling) && (p.nextSibling as Element).tagName === "BR") p.nextSibling!.remove();
        p.remove();
        break;
      }
    const first = textNodes(sig).find((t) => normaliseLine(t.nodeValue ?? "") !== "");
    if (first && /^\s*--\s?(\n|$)/.test(first.nodeValue ?? "")) {
      first.nodeValue = (first.nodeValue ?? "").replace(/^\s*--\s?(\n|$)/, "");
      if (normaliseLine(first.nodeValue) === "") {
        const next = first.nextSibling;
        if (isElement(next) && next.tagName === "BR") next.remove();
      }
    }
    sig.classList.add("vq-sig");
    made++;
  }
  for (const t of textNodes(doc.body)) {
    const v = t.nodeValue ?? "";
    if (!v.includes("--") || inProtected(t) || !t.isConnected) continue;
    const inPre = Boolean(t.parentElement?.closest("pre"));
    let start: Node | null = null;
    const m = DASH_LINE.exec(v);
    if (inPre || (m && v.includes("\n"))) {
      if (!m) continue;
      const after = t.splitText(m.index + m[0].length);
      t.nodeValue = v.slice(0, m.index) + (m[1] ?? "");
      start = after;
    } else {
      if (v.trim() !== "--") continue;
      const edgeOk = (s: Node | null) => !s || (isElement(s) && (s.tagName === "BR" || BLOCKS.has(s.tagName)));
      if (!edgeOk(t.previousSibling) || !edgeOk(t.nextSibling)) continue;
      let top: Node = t;
      let cancelled = false;
      for (let p = t.parentElement; p && p !== doc.body; p = p.parentElement) {
        if (TABLE_PARTS.has(p.tagName)) {
          cancelled = true;
          break;
        }
        const lines = textLines(p);
        if (!lines || lines.join("") !== "--" || p.querySelector("img")) break;
        top = p;
      }
      if (cancelled) continue;
      if (top !== t) {
        start = top.nextSibling;
        top.parentNode!.removeChild(top);
      } else {
        start = t.nextSibling;
        if (isElement(start) && start.tagName === "BR") {
          const n = start.nextSibling;
          start.remove();
          start = n;
        }
        t.remove();
      }
    }
    if (!start) continue;
    const run: Node[] = [];
    for (let n: Node | null = start; n; n = n.nextSibling) {
      if (isElement(n) && (n.matches(".vq-quote, .vq-fwd, .vq-fwd-by, blockquote") || n.querySelector(".vq-quote, .vq-fwd, .vq-fwd-by, blockquote"))) break;
      run.push(n);
    }
    if (!run.some((n) => !isEmptyNode(n))) continue;
    const parent = start.parentElement;
    const wrap = el(doc, parent && INLINE_WRAP.has(parent.tagName) ? "span" : "div", "vq-sig");
    run[0].parentNode!.insertBefore(wrap, run[0]);
    for (const n of run) wrap.appendChild(n);
    made++;
  }
  return made;
}

function makeSignatureFolds(doc: Document, o: FoldOptions) {
  for (const sig of Array.from(doc.body.querySelectorAll(".vq-sig"))) {
    if (sig.closest(".vq-fwd, .vq-quote") || (sig.parentElement && INLINE_WRAP.has(sig.parentElement.tagName))) continue;
    const details = el(doc, "details", "vq-sigfold");
    if (o.signatureFold === "open") details.setAttribute("open", "");
    const summary = doc.createElement("summary");
    summary.title = o.labels?.showSignature ?? o.labels?.signature ?? "";
    const label = el(doc, "span", "", o.labels?.signature ?? "");
    label.removeAttribute("class");
    label.setAttribute("aria-hidden", "true");
    summary.append(label, el(doc, "span", "vq-sr vq-show", o.labels?.showSignature ?? ""), el(doc, "span", "vq-sr vq-hide", o.labels?.hideSignature ?? ""));
    details.appendChild(summary);
    sig.parentNode!.insertBefore(details, sig);
    details.appendChild(sig);
  }
}

const FOCUS = "outline:2px solid #1a73e8;outline-offset:2px;";
export const FOLD_STYLE = [
  ".vq-quote{margin:10px 0}",
  `.vq-quote>summary{display:inline-block;list-style:none;cursor:pointer;padding:0 7px;border-radius:7px;background:#e8eaed;color:#5f6368;font:600 12px/14px system-ui,sans-serif;letter-spacing:1px;user-select:none}`,
  ".vq-quote>summary::-webkit-details-marker{display:none}.vq-quote>summary::marker{content:''}",
  ".vq-quote>summary:hover{background:#dadce0}",
  `.vq-quote>summary:focus-visible{${FOCUS}}`,
  ".vq-quote[open]>summary{margin-bottom:8px}",
  ".vq-sr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}",
  ".vq-quote[open] .vq-show,.vq-quote:not([open]) .vq-hide,.vq-sigfold[open] .vq-show,.vq-sigfold:not([open]) .vq-hide{display:none}",
  ".vq-sig{display:block;margin-top:14px;padding-top:8px;border-top:1px solid #dadce0;color:#6b6f76;font-size:.88em}",
  ".vq-sigfold{margin-top:14px}",
  `.vq-sigfold>summary{display:inline-block;list-style:none;cursor:pointer;padding:0 6px;border-radius:6px;color:#6b6f76;font:12px/18px system-ui,sans-serif;user-select:none}`,
  ".vq-sigfold>summary::-webkit-details-marker{display:none}.vq-sigfold>summary::marker{content:''}",
  ".vq-sigfold>summary:hover{background:#e8eaed}",
  `.vq-sigfold>summary:focus-visible{${FOCUS}}`,
  ".vq-sigfold>.vq-sig{margin-top:4px}",
  `.vq-fwd-by{margin:14px 0 6px;color:#6b6f76;font:13px/1.4 system-ui,sans-serif}`,
  ".vq-fwd{margin:0 0 10px;border:1px solid #dadce0;border-radius:10px;padding:12px 14px}",
  `.vq-fwd-head{margin-bottom:10px;padding-bottom:8px;border-bottom:1px solid #eceef1;font:13px/1.45 system-ui,sans-serif;color:#5f6368}`,
  ".vq-fwd-from{font-weight:600;color:#202124}",
  ".vq-fwd-k{color:#80868b}",
].join("");

/** Folds the parsed document in place; whether anything changed. */
export function foldDocument(doc: Document, o: FoldOptions): boolean {
  if (!doc.body) return false;
  doc.body.normalize();
  const cards = makeForwardCards(doc, o);
  const quotes = makeQuoteFolds(doc, o);
  const sigs = makeSignatureMarks(doc);
  if (cards + quotes + sigs === 0) return false;
  if (o.labels?.signature)
    for (const s of Array.from(doc.body.querySelectorAll(".vq-sig"))) {
      s.setAttribute("role", "group");
      s.setAttribute("aria-label", o.labels.signature);
    }
  if (o.signatureFold) makeSignatureFolds(doc, o);
  const style = doc.createElement("style");
  style.textContent = FOLD_STYLE;
  (doc.head ?? doc.body).appendChild(style);
  return true;
}

export function transformHtml(html: string, o: FoldOptions): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  if (!foldDocument(doc, o)) return html;
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html)?.[0].trim() ?? "";
  return doctype + doc.documentElement.outerHTML;
}

/** Opens or closes every signature fold of a shown document; how many changed. */
export function applySignatureFold(doc: Document, state: "open" | "closed" | null | undefined): number {
  let changed = 0;
  for (const d of Array.from(doc.querySelectorAll<HTMLDetailsElement>("details.vq-sigfold"))) {
    const open = state === "open";
    if (d.open !== open) {
      d.open = open;
      changed++;
    }
  }
  return changed;
}

/** The first marked signature outside cards and quotes, as text lines (for the conversation view). */
export function htmlSignature(html: string, hint: SubjectKind): string | null {
  const doc = new DOMParser().parseFromString(html, "text/html");
  if (!foldDocument(doc, { hint })) return null;
  const sig = Array.from(doc.body.querySelectorAll(".vq-sig")).find((s) => !s.closest(".vq-fwd, .vq-quote"));
  const lines = sig ? textLines(sig) : null;
  return lines && lines.length ? lines.join("\n") : null;
}
