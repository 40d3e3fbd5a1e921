// Parsing and writing back mail-body documents. Every transformation of a body works on
// the parsed document, never on the markup text, so that no tag can hide from it.
import DOMPurify from "dompurify";

/** The policy of every prepared mail document: nothing remote, no script; data URIs only. */
export const MAIL_BODY_POLICY =
  "default-src 'none'; img-src data:; media-src data:; style-src 'unsafe-inline' data:; font-src data:;";

export function parseMail(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

/** The document as text, with its own doctype when it had one (the frame's mode depends on it). */
export function serializeMail(doc: Document): string {
  const root = doc.documentElement.outerHTML;
  return doc.doctype ? `${new XMLSerializer().serializeToString(doc.doctype)}${root}` : root;
}

function ensureHead(doc: Document): HTMLHeadElement {
  if (doc.head) return doc.head;
  const head = doc.createElement("head");
  doc.documentElement.insertBefore(head, doc.documentElement.firstChild);
  return head;
}

function isPolicyMeta(el: Element): boolean {
  return el.localName === "meta" && (el.getAttribute("http-equiv") ?? "").toLowerCase() === "content-security-policy";
}

/** Puts the one policy as the first child of <head> (after the doctype, never before it). */
export function insertPolicy(doc: Document) {
  const head = ensureHead(doc);
  for (const old of Array.from(doc.querySelectorAll("meta"))) if (isPolicyMeta(old)) old.remove();
  const meta = doc.createElement("meta");
  meta.setAttribute("http-equiv", "Content-Security-Policy");
  meta.setAttribute("content", MAIL_BODY_POLICY);
  head.insertBefore(meta, head.firstChild);
}

export function hasPolicyFirst(doc: Document): boolean {
  const first = doc.head?.firstElementChild;
  return Boolean(first && isPolicyMeta(first) && first.getAttribute("content") === MAIL_BODY_POLICY);
}

const MEDIA_DATA = /^data:(?:image|audio|video)\//i;
const IMAGE_ELEMENTS = new Set(["image", "feimage", "img"]);

let hooked = false;
let allowedHref: (value: string) => boolean = () => false;

function installHooks() {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    const value = data.attrValue.trim();
    if (name === "href" || name === "xlink:href") {
      if (IMAGE_ELEMENTS.has((node as Element).localName?.toLowerCase()) && MEDIA_DATA.test(value)) data.forceKeepAttr = true;
      else if (!allowedHref(value)) data.keepAttr = false;
      return;
    }
    // Inlined and cached images are data URIs; these attributes only ever load media.
    if ((name === "src" || name === "poster" || name === "background") && MEDIA_DATA.test(value)) data.forceKeepAttr = true;
    else if (name === "srcset" && MEDIA_DATA.test(value)) data.forceKeepAttr = true;
  });
}

/**
 * The sanitising pass over the whole document, in place: no script-capable element, no
 * handler, no navigation but to the link base or "#". Style sheets, the data-blocked-*
 * attributes, our classes and the data URIs of inline and cached images stay.
 */
export function sanitizeMail(doc: Document, linkBase: string) {
  installHooks();
  const base = `${linkBase}/`;
  allowedHref = (v) => v.startsWith("#") || v.startsWith(base);
  DOMPurify.sanitize(doc.documentElement, {
    IN_PLACE: true,
    WHOLE_DOCUMENT: true,
    ADD_TAGS: ["style"],
    ALLOW_DATA_ATTR: true,
  });
}
