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

/** Every handler attribute of one element gone, the scripting scheme out of its values. */
function scrubAttributes(el: Element) {
  const attrs = el.attributes;
  // Backwards: a removal leaves the attributes still to see where they were.
  for (let i = attrs.length - 1; i >= 0; i--) {
    const attr = attrs[i];
    if (attr.name.toLowerCase().startsWith("on")) el.removeAttribute(attr.name);
    else if (/script/i.test(attr.value)) {
      const v = withoutScriptScheme(attr.value);
      if (v !== attr.value) el.setAttribute(attr.name, v);
    }
  }
}

function removeActiveElements(doc: Document) {
  for (const el of Array.from(doc.querySelectorAll(ACTIVE_ELEMENTS))) el.remove();
}

function scrubTexts(doc: Document) {
  const walker = doc.createTreeWalker(doc.documentElement, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const data = (n as CharacterData).data;
    if (/script/i.test(data)) (n as CharacterData).data = withoutScriptScheme(data);
  }
}

/** Scripts, frames and plug-ins removed, every handler attribute and the scripting scheme gone. */
export function removeActiveContentDocument(doc: Document) {
  removeActiveElements(doc);
  for (const el of Array.from(doc.querySelectorAll("*"))) scrubAttributes(el);
  scrubTexts(doc);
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

/** Refresh and base tags gone; a refresh is told by its value once the scripting scheme is out of it. */
function removeRedirects(doc: Document) {
  for (const el of Array.from(doc.querySelectorAll("meta"))) {
    if (withoutScriptScheme(el.getAttribute("http-equiv") ?? "").trim().toLowerCase() === "refresh") el.remove();
  }
  for (const el of Array.from(doc.querySelectorAll("base"))) el.remove();
}

/** Points a link to the link base with its index; whether the element was a link (an href, "#" ones kept). */
function pointLink(el: Element, text: () => string, nonce: string, base: string, links: BodyLink[]): boolean {
  const raw = hrefOf(el);
  if (raw === null) return false;
  const href = raw.trim();
  if (href.startsWith("#")) return true;
  el.removeAttributeNS(XLINK, "href");
  el.setAttribute("href", `${base}/${nonce}/${links.length}`);
  el.removeAttribute("target");
  links.push({ href, text: text() });
  return true;
}

/** Every href of a non-link that leads elsewhere than "#" or the link base kept aside, forms disarmed. */
function disarmElement(el: Element, own: string, linked: boolean) {
  if (!linked && (el.hasAttribute("href") || el.hasAttribute("xlink:href"))) {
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

const areaText = (area: Element) => (area.getAttribute("alt") ?? "").replace(/\s+/g, " ").trim();

/**
 * Inline images, active content removed, links rewritten, then one sanitising pass. The
 * handlers, the links and the other hrefs are done in one walk over the elements: each
 * element's own values are scrubbed before its link is read, and the areas, listed after
 * every a, are pointed once the walk is over.
 */
export function prepareBodyDocument(
  doc: Document,
  attachments: InlineAttachment[],
  nonce: string,
  base: string,
  sanitize = true,
): BodyLink[] {
  inlineImagesDocument(doc, attachments);
  removeActiveElements(doc);
  // The text first: a link's text is read in the walk.
  scrubTexts(doc);
  removeRedirects(doc);
  const links: BodyLink[] = [];
  const areas: Element[] = [];
  const own = `${base}/`;
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    scrubAttributes(el);
    const tag = el.localName;
    if (tag === "area") areas.push(el);
    else disarmElement(el, own, tag === "a" && pointLink(el, () => linkText(el), nonce, base, links));
  }
  for (const area of areas) disarmElement(area, own, pointLink(area, () => areaText(area), nonce, base, links));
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
