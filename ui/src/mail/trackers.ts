// Tracking images: open-tracking pixels of known mailing services, tiny images and
// hidden ones. They are counted for the reader's notice and never fetched directly.
import { currentTexts } from "../i18n/texts";
import { parseMail } from "./mailDocument";
import { srcsetCandidates } from "./remoteContent";

interface TrackerService {
  name: string;
  domains: string[];
  /** The open-tracking path, when the service has a recognisable one. */
  openPath?: (path: string) => boolean;
}

export const TRACKER_SERVICES: readonly TrackerService[] = [
  { name: "Mailchimp", domains: ["list-manage.com"], openPath: (p) => p.startsWith("/track/open") },
  { name: "SendGrid", domains: ["sendgrid.net"], openPath: (p) => p.startsWith("/wf/open") },
  { name: "Salesforce Marketing Cloud", domains: ["exacttarget.com"], openPath: (p) => p.toLowerCase().endsWith("/open.aspx") },
  { name: "Constant Contact", domains: ["rs6.net"], openPath: (p) => p === "/on.jsp" },
  { name: "Google Analytics", domains: ["google-analytics.com"], openPath: (p) => p === "/collect" || p === "/g/collect" },
  { name: "HubSpot", domains: ["hubspot.com", "hubspotemail.net", "hubspotlinks.com"] },
  { name: "Mailjet", domains: ["mjt.lu"] },
  { name: "Brevo", domains: ["sendinblue.com", "brevo.com", "sendibt2.com", "sendibt3.com"] },
  { name: "Mailgun", domains: ["mailgun.org", "mailgun.net"] },
  { name: "Klaviyo", domains: ["klaviyo.com", "klclick.com"] },
];

// Tracking URLs by host, with the path condition when there is one.
const TRACKING_URLS: readonly { host: string; path?: (p: string) => boolean }[] = [
  { host: "list-manage.com", path: (p) => p.startsWith("/track/") },
  { host: "sendgrid.net", path: (p) => p.startsWith("/wf/") || p.startsWith("/ls/") },
  { host: "exacttarget.com", path: (p) => p.toLowerCase().endsWith("/open.aspx") },
  { host: "rs6.net", path: (p) => p === "/on.jsp" || p === "/tn.jsp" },
  { host: "google-analytics.com" },
  { host: "mjt.lu", path: (p) => p.startsWith("/oo/") || p.startsWith("/lnk/") },
  { host: "hubspotemail.net", path: (p) => p.startsWith("/e2t/") },
  { host: "hubspotlinks.com" },
  { host: "sendibt2.com", path: (p) => p.startsWith("/tr/") },
  { host: "sendibt3.com", path: (p) => p.startsWith("/tr/") },
];

export function hostMatches(host: string, table: string): boolean {
  const h = host.toLowerCase();
  return h === table || h.endsWith(`.${table}`);
}

export interface TrackerFinding {
  srcs: string[];
  service: string | null;
}

export interface TrackerSummary {
  count: number;
  services: string[];
}

function webUrl(raw: string): URL | null {
  const v = raw.trim();
  const text = v.startsWith("//") ? `https:${v}` : v;
  if (!/^https?:\/\//i.test(text)) return null;
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function styleDecls(style: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const part of style.split(";")) {
    const at = part.indexOf(":");
    if (at < 0) continue;
    const name = part.slice(0, at).trim().toLowerCase();
    if (name && !out.has(name)) out.set(name, part.slice(at + 1).replace(/!important/i, "").trim().toLowerCase());
  }
  return out;
}

function pixels(value: string | null | undefined): number | null {
  if (value === null || value === undefined) return null;
  const m = /^\s*(\d+(?:\.\d+)?)\s*(?:px)?\s*$/i.exec(value);
  return m ? Number(m[1]) : null;
}

function withoutComments(css: string): string {
  let out = "";
  let from = 0;
  for (;;) {
    const open = css.indexOf("/*", from);
    if (open < 0) return out + css.slice(from);
    out += css.slice(from, open);
    const close = css.indexOf("*/", open + 2);
    if (close < 0) return out;
    from = close + 2;
  }
}

/** Class names made visible by an @media rule of the document's style sheets. */
export function mediaVisibleClasses(doc: Document): Set<string> {
  const out = new Set<string>();
  for (const sheet of Array.from(doc.querySelectorAll("style"))) {
    const text = withoutComments(sheet.textContent ?? "");
    const lower = text.toLowerCase();
    let from = 0;
    for (;;) {
      const at = lower.indexOf("@media", from);
      if (at < 0) break;
      const open = text.indexOf("{", at);
      if (open < 0) break;
      // The block runs to its matching brace; its rules are "selector { declarations }".
      let depth = 1;
      let i = open + 1;
      let ruleStart = i;
      let selector = "";
      while (i < text.length && depth > 0) {
        const c = text[i];
        if (c === "{") {
          if (depth === 1) selector = text.slice(ruleStart, i);
          depth++;
          ruleStart = i + 1;
        } else if (c === "}") {
          depth--;
          if (depth === 1) {
            const display = styleDecls(text.slice(ruleStart, i)).get("display");
            if (display !== undefined && display !== "none")
              for (const m of selector.matchAll(/\.([A-Za-z0-9_-]+)/g)) out.add(m[1]);
            ruleStart = i + 1;
          }
        }
        i++;
      }
      from = i;
    }
  }
  return out;
}

/** The tracking images of a parsed body (blocked attributes read as well). */
export function findTrackers(doc: Document): TrackerFinding[] {
  const visible = mediaVisibleClasses(doc);
  const findings: TrackerFinding[] = [];
  for (const img of Array.from(doc.querySelectorAll("img"))) {
    const attr = (name: string) => img.getAttribute(name) ?? img.getAttribute(`data-blocked-${name}`);
    const src = attr("src") ?? "";
    const candidates = srcsetCandidates(attr("srcset") ?? "");
    const url = webUrl(src) ?? candidates.map(webUrl).find((u) => u !== null) ?? null;
    if (!url) continue;
    const service = TRACKER_SERVICES.find((s) => s.domains.some((d) => hostMatches(url.hostname, d))) ?? null;
    const style = styleDecls(img.getAttribute("style") ?? "");
    const width = pixels(style.get("width")) ?? pixels(img.getAttribute("width"));
    const heightText = style.get("height") ?? img.getAttribute("height");
    const height = pixels(heightText);
    const tiny =
      width !== null && width <= 2 && ((height !== null && height <= 2) || heightText === null || heightText === undefined);
    const hiddenByStyle =
      style.get("display") === "none" || style.get("visibility") === "hidden" || style.get("opacity") === "0";
    const shownByMedia = Array.from(img.classList).some((c) => visible.has(c));
    const openTracking = Boolean(service?.openPath?.(url.pathname));
    if (openTracking || tiny || (hiddenByStyle && !shownByMedia))
      findings.push({ srcs: [src, ...candidates].filter(Boolean), service: service?.name ?? null });
  }
  return findings;
}

export function summarizeTrackers(findings: TrackerFinding[]): TrackerSummary {
  const services: string[] = [];
  for (const f of findings) if (f.service && !services.includes(f.service)) services.push(f.service);
  return { count: findings.length, services };
}

export function trackerSummary(html: string): TrackerSummary {
  return summarizeTrackers(findTrackers(parseMail(html)));
}

export function trackerText(summary: TrackerSummary): string {
  const text = currentTexts().lib.trackers(summary.count);
  return summary.services.length > 0 ? `${text} (${summary.services.join(", ")})` : text;
}

function decodeBasicEntities(s: string): string {
  return s
    .replace(/&#x([0-9a-f]+);/gi, (_m, h: string) => String.fromCodePoint(parseInt(h, 16)))
    .replace(/&#(\d+);/g, (_m, d: string) => String.fromCodePoint(Number(d)))
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/&amp;/g, "&");
}

export function isTrackingUrl(raw: string): boolean {
  const url = webUrl(raw);
  if (!url) return false;
  return TRACKING_URLS.some((t) => hostMatches(url.hostname, t.host) && (!t.path || t.path(url.pathname)));
}

/** The URL list without the sources of tracking images and without tracking URLs. */
export function dropTrackingImages(urls: string[], htmlOrFindings: string | TrackerFinding[]): string[] {
  const findings = typeof htmlOrFindings === "string" ? findTrackers(parseMail(htmlOrFindings)) : htmlOrFindings;
  const sources = new Set(findings.flatMap((f) => f.srcs.map((s) => s.trim())));
  return urls.filter((u) => {
    const raw = u.trim();
    if (sources.has(raw) || sources.has(decodeBasicEntities(raw))) return false;
    return !isTrackingUrl(raw);
  });
}
