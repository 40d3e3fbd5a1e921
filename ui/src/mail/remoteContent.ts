// Remote content of a mail body: finding it, blocking it, and putting the back end's
// cached copies in its place. One walk over the parsed document serves all three, so
// the banner's "images hidden" and what the frame can load always agree.
import { cssValues, rewriteCss, type CssValue } from "./cssUrls";
import { insertPolicy, parseMail, sanitizeMail, serializeMail } from "./mailDocument";
import { linkBase as defaultLinkBase } from "./linkBase";

export interface CachedImage {
  url: string;
  dataUri: string;
}

/** A value is remote when it would be fetched from the network: http(s) or scheme-relative. */
export function isRemote(value: string): boolean {
  // The URL parser drops tabs and line breaks anywhere and blanks in front.
  const v = value.replace(/^[\u0000-\u0020]+/, "").replace(/[\t\n\r]/g, "").toLowerCase();
  return v.startsWith("http:") || v.startsWith("https:") || /^[/\\]{2}/.test(v);
}

// Attributes that make the element load something; srcset-like ones hold candidate lists.
const LOADING_ATTRS = new Set(["src", "srcset", "poster", "background", "href", "xlink:href", "lowsrc", "dynsrc", "data", "imagesrcset", "icon", "manifest", "codebase"]);
const CANDIDATE_ATTRS = new Set(["srcset", "imagesrcset"]);
// Attributes whose values are images for the back end's cache.
const IMAGE_ATTRS = new Set(["src", "poster", "background"]);
const SVG_IMAGES = new Set(["image", "feimage"]);

/** The URLs of a srcset value: the part before the first blank of each comma-separated entry. */
export function srcsetCandidates(value: string): string[] {
  const out: string[] = [];
  // A data URI holds a comma of its own: it is one candidate up to its first blank.
  let rest = value.trim();
  while (rest.length > 0) {
    const url = rest.match(/^\S+/)?.[0] ?? "";
    let cut: number;
    if (/^data:/i.test(url)) {
      cut = rest.indexOf(",", url.length);
    } else {
      const trimmed = url.replace(/,+$/, "");
      if (trimmed !== url) {
        if (trimmed) out.push(trimmed);
        rest = rest.slice(url.length).replace(/^[\s,]+/, "");
        continue;
      }
      cut = rest.indexOf(",", url.length);
    }
    if (url) out.push(url.replace(/,+$/, ""));
    if (cut < 0) break;
    rest = rest.slice(cut + 1).replace(/^[\s,]+/, "");
  }
  return out;
}

interface Walk {
  /** Renames remote loading attributes and turns remote CSS values into `none`. */
  block: boolean;
  /** Cached copies to put in place of their URL (before any blocking). */
  cached?: Map<string, string>;
}

export interface WalkResult {
  hasRemote: boolean;
  imageUrls: string[];
}

const MAY_LOAD = /[("'\\]/;

function cssHit(v: CssValue): boolean {
  return isRemote(v.value);
}

/** The one walk over elements, style attributes and style sheets. */
function walkRemote(doc: Document, mode: Walk): WalkResult {
  const urls: string[] = [];
  const seen = new Set<string>();
  let hasRemote = false;
  const note = (raw: string) => {
    const url = raw.trim();
    if (!isRemote(url)) return;
    hasRemote = true;
    if (!seen.has(url)) {
      seen.add(url);
      urls.push(url);
    }
  };
  const fromCache = (raw: string) => mode.cached?.get(raw.trim());

  const css = (text: string): string => {
    // A loading value is a url( token or a quoted string, also when written with escapes:
    // a text with neither a parenthesis, a quote nor a backslash holds none.
    if (!MAY_LOAD.test(text)) return text;
    // Cached copies first, then what is still remote becomes `none`.
    let t = text;
    if (mode.cached) t = rewriteCss(t, (v) => {
      const data = fromCache(v.value);
      if (!data) return null;
      return v.kind === "url" ? `url("${data}")` : `"${data}"`;
    });
    for (const v of cssValues(t)) {
      if (!cssHit(v)) continue;
      hasRemote = true;
      if (v.image) note(v.value);
    }
    return mode.block ? rewriteCss(t, (v) => (cssHit(v) ? "none" : null)) : t;
  };

  for (const el of Array.from(doc.querySelectorAll("*"))) {
    const tag = el.localName.toLowerCase();
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      if (name === "style") {
        const next = css(attr.value);
        if (next !== attr.value) el.setAttribute(attr.name, next);
        continue;
      }
      if (!LOADING_ATTRS.has(name)) continue;
      // A link's target is followed on a click, through the link base; it loads nothing.
      if ((name === "href" || name === "xlink:href") && (tag === "a" || tag === "area")) continue;
      let value = attr.value;
      if (mode.cached) {
        const replaced = CANDIDATE_ATTRS.has(name)
          ? replaceCandidates(value, fromCache)
          : (fromCache(value) ?? value);
        if (replaced !== value) {
          el.setAttribute(attr.name, replaced);
          value = replaced;
        }
      }
      const candidates = CANDIDATE_ATTRS.has(name) ? srcsetCandidates(value) : [value];
      const remote = candidates.filter(isRemote);
      if (remote.length === 0) continue;
      hasRemote = true;
      const image = IMAGE_ATTRS.has(name) || name === "srcset" || ((name === "href" || name === "xlink:href") && SVG_IMAGES.has(tag));
      if (image) remote.forEach(note);
      if (mode.block) {
        el.removeAttribute(attr.name);
        el.setAttribute(`data-blocked-${name.replace(":", "-")}`, value);
      }
    }
  }
  for (const sheet of Array.from(doc.querySelectorAll("style"))) {
    const text = sheet.textContent ?? "";
    const next = css(text);
    if (next !== text) sheet.textContent = next;
  }
  return { hasRemote, imageUrls: urls };
}

function replaceCandidates(value: string, fromCache: (u: string) => string | undefined): string {
  let out = value;
  for (const c of srcsetCandidates(value)) {
    const data = fromCache(c);
    if (data) out = out.split(c).join(data);
  }
  return out;
}

/** Blocks on the parsed document; answers whether anything was remote and the image URLs found. */
export function blockRemoteDocumentWithUrls(doc: Document): WalkResult {
  return walkRemote(doc, { block: true });
}

export function blockRemoteDocument(doc: Document): boolean {
  return walkRemote(doc, { block: true }).hasRemote;
}

export function blockRemoteContent(html: string, base: string = defaultLinkBase()): { blockedHtml: string; hasRemote: boolean } {
  const doc = parseMail(html);
  const hasRemote = blockRemoteDocument(doc);
  sanitizeMail(doc, base);
  insertPolicy(doc);
  return { blockedHtml: serializeMail(doc), hasRemote };
}

/** The remote image URLs of a body, trimmed, without duplicates, in order of first appearance. */
export function remoteImageUrlsOf(doc: Document): string[] {
  return walkRemote(doc, { block: false }).imageUrls;
}

export function remoteImageUrls(html: string): string[] {
  return remoteImageUrlsOf(parseMail(html));
}

/** Cached copies in place of their URLs, then everything still remote blocked; the policy always. */
export function replaceByCachedDocument(doc: Document, cached: CachedImage[]) {
  const map = new Map(cached.filter((c) => c.url && c.dataUri).map((c) => [c.url.trim(), c.dataUri]));
  walkRemote(doc, { block: true, cached: map });
}

export function replaceByCachedCopies(html: string, cached: CachedImage[], base: string = defaultLinkBase()): string {
  const doc = parseMail(html);
  replaceByCachedDocument(doc, cached);
  sanitizeMail(doc, base);
  insertPolicy(doc);
  return serializeMail(doc);
}
