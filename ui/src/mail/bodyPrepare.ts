// Turning a message's HTML body into a document that runs nothing, navigates nowhere by
// itself and whose links all come back to the application with this rendering's nonce.
import { insertPolicy, parseMail, sanitizeMail, serializeMail } from "./mailDocument";

export interface InlineAttachment {
  contentId?: string | null;
  contentBase64?: string | null;
  mime?: string | null;
}

export interface BodyLink {
  href: string;
  text: string;
}

function normalizeCid(id: string): string {
  return id.replace(/[<>]/g, "").trim().toLowerCase();
}

function percentDecoded(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

const CID = /cid:([^"')\s>]+)/gi;

/** "cid:" references replaced by the data URI of their inline attachment; unknown ones stay. */
export function inlineImagesDocument(doc: Document, attachments: InlineAttachment[]) {
  const map = new Map<string, InlineAttachment>();
  for (const a of attachments)
    if (a.contentId && a.contentBase64) map.set(normalizeCid(a.contentId), a);
  if (map.size === 0) return;
  const swap = (text: string) =>
    text.replace(CID, (whole, ref: string) => {
      const a = map.get(normalizeCid(percentDecoded(ref)));
      return a ? `data:${a.mime ?? "application/octet-stream"};base64,${a.contentBase64}` : whole;
    });
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes))
      if (/cid:/i.test(attr.value)) el.setAttribute(attr.name, swap(attr.value));
    if (el.localName === "style" && /cid:/i.test(el.textContent ?? "")) el.textContent = swap(el.textContent ?? "");
  }
}

// The scripting URL scheme, also with the tabs and line breaks a URL parser skips.
const SCRIPT_SCHEME = new RegExp(["j", "a", "v", "a", "s", "c", "r", "i", "p", "t", ":"].join("[\\t\\n\\r]*"), "gi");
const ACTIVE_ELEMENTS = "script, iframe, object, embed, applet, frame, frameset";

function withoutScriptScheme(text: string): string {
  let out = text;
  // Removing one occurrence can join its neighbours into a new one.
  while (SCRIPT_SCHEME.test(out)) {
    SCRIPT_SCHEME.lastIndex = 0;
    out = out.replace(SCRIPT_SCHEME, "");
  }
  SCRIPT_SCHEME.lastIndex = 0;
  return out;
}

/** Scripts, frames and plug-ins removed, every handler attribute and the scripting scheme gone. */
export function removeActiveContentDocument(doc: Document) {
  for (const el of Array.from(doc.querySelectorAll(ACTIVE_ELEMENTS))) el.remove();
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      if (attr.name.toLowerCase().startsWith("on")) el.removeAttribute(attr.name);
      else if (/script/i.test(attr.value)) {
        const v = withoutScriptScheme(attr.value);
        if (v !== attr.value) el.setAttribute(attr.name, v);
      }
    }
  }
  const walker = doc.createTreeWalker(doc.documentElement, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const data = (n as CharacterData).data;
    if (/script/i.test(data)) (n as CharacterData).data = withoutScriptScheme(data);
  }
}

/** The visible text of a link: every tag counts as a blank, white space collapsed. */
function linkText(el: Element): string {
  const parts: string[] = [];
  const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    parts.push(n.nodeType === Node.TEXT_NODE ? (n as Text).data : " ");
  return parts.join("").replace(/\s+/g, " ").trim();
}

const XLINK = "http://www.w3.org/1999/xlink";

function hrefOf(el: Element): string | null {
  return el.getAttribute("href") ?? el.getAttributeNS(XLINK, "href");
}

function rename(el: Element, from: string, to: string) {
  const v = el.getAttribute(from);
  if (v === null) return;
  el.removeAttribute(from);
  el.setAttribute(to, v);
}

/**
 * Every link (a and area elements of the parsed document) points to the link base, the
 * nonce and its index in the returned list; every other way to navigate is disabled.
 */
export function rewriteLinksDocument(doc: Document, nonce: string, base: string): BodyLink[] {
  for (const el of Array.from(doc.querySelectorAll("meta"))) {
    if ((el.getAttribute("http-equiv") ?? "").trim().toLowerCase() === "refresh") el.remove();
  }
  for (const el of Array.from(doc.querySelectorAll("base"))) el.remove();
  const links: BodyLink[] = [];
  const rewritten = new Set<Element>();
  const point = (el: Element, text: string) => {
    const raw = hrefOf(el);
    if (raw === null) return;
    const href = raw.trim();
    if (href.startsWith("#")) {
      rewritten.add(el);
      return;
    }
    el.removeAttributeNS(XLINK, "href");
    el.setAttribute("href", `${base}/${nonce}/${links.length}`);
    el.removeAttribute("target");
    links.push({ href, text });
    rewritten.add(el);
  };
  for (const a of Array.from(doc.querySelectorAll("a"))) point(a, linkText(a));
  for (const area of Array.from(doc.querySelectorAll("area"))) point(area, (area.getAttribute("alt") ?? "").replace(/\s+/g, " ").trim());
  const own = `${base}/`;
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    if (!rewritten.has(el)) {
      for (const attr of Array.from(el.attributes)) {
        const name = attr.name.toLowerCase();
        if (name !== "href" && name !== "xlink:href") continue;
        const v = attr.value.trim().replace(/^["']/, "");
        if (v.startsWith("#") || v.startsWith(own)) continue;
        // An SVG image's href loads, it does not navigate: remote-content blocking handles it.
        if (el.localName === "image" || el.localName === "feImage") continue;
        el.removeAttribute(attr.name);
        el.setAttribute("data-blocked-href", attr.value);
      }
    }
    rename(el, "action", "data-blocked-action");
    rename(el, "formaction", "data-blocked-formaction");
  }
  return links;
}

/** Inline images, active content removed, links rewritten, then one sanitising pass. */
export function prepareBodyDocument(
  doc: Document,
  attachments: InlineAttachment[],
  nonce: string,
  base: string,
  sanitize = true,
): BodyLink[] {
  inlineImagesDocument(doc, attachments);
  removeActiveContentDocument(doc);
  const links = rewriteLinksDocument(doc, nonce, base);
  if (sanitize) sanitizeMail(doc, base);
  return links;
}

export function prepareBody(
  html: string,
  attachments: InlineAttachment[],
  nonce: string,
  base: string,
): { html: string; links: BodyLink[] } {
  const doc = parseMail(html);
  const links = prepareBodyDocument(doc, attachments, nonce, base);
  insertPolicy(doc);
  return { html: serializeMail(doc), links };
}
