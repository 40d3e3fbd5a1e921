// Links to file-sharing services found in a body, shown as cards instead of being lost in the text.

export type CloudService = "wetransfer" | "gdrive" | "onedrive" | "sharepoint" | "dropbox" | "swisstransfer";

export interface OnlineAttachment {
  service: CloudService;
  url: string;
  label: string | null;
}

export const SERVICE_NAMES: Record<CloudService, string> = {
  wetransfer: "WeTransfer",
  gdrive: "Google Drive",
  onedrive: "OneDrive",
  sharepoint: "SharePoint",
  dropbox: "Dropbox",
  swisstransfer: "SwissTransfer",
};

const MAX_RESULTS = 10;
const MAX_URL = 2048;
const MAX_TAG = 8192;
const MAX_ANCHOR_TEXT = 2000;
const MAX_LABEL = 120;

const within = (host: string, domain: string) => host === domain || host.endsWith(`.${domain}`);
const pathBeyondRoot = (u: URL) => u.pathname.length > 1;

/** Which service a URL shares a file on, if any. */
export function recogniseService(raw: string): CloudService | null {
  let u: URL;
  try {
    u = new URL(raw);
  } catch {
    return null;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return null;
  const host = u.hostname.toLowerCase();
  const path = u.pathname;
  if ((host === "we.tl" && pathBeyondRoot(u)) || (within(host, "wetransfer.com") && path.startsWith("/downloads/"))) return "wetransfer";
  if (host === "drive.google.com") {
    if (/^\/(file\/d\/|drive\/folders\/|drive\/u\/\d+\/folders\/)/.test(path)) return "gdrive";
    if (path === "/open" && u.searchParams.has("id")) return "gdrive";
  }
  if (host === "docs.google.com" && /^\/(document|spreadsheets|presentation)\/d\//.test(path)) return "gdrive";
  if (host === "1drv.ms" && pathBeyondRoot(u)) return "onedrive";
  if (host === "onedrive.live.com" && (pathBeyondRoot(u) || u.search.length > 1)) return "onedrive";
  if (within(host, "sharepoint.com") && /^\/(:[a-z]:\/|personal\/|sites\/)/i.test(path)) return "sharepoint";
  if (host === "db.tt" && pathBeyondRoot(u)) return "dropbox";
  if ((host === "dropbox.com" || host === "www.dropbox.com") && /^\/(s|sh|scl\/fi|scl\/fo|t|l)\//.test(path)) return "dropbox";
  if (host === "dl.dropboxusercontent.com" && pathBeyondRoot(u)) return "dropbox";
  if (within(host, "swisstransfer.com") && path.startsWith("/d/")) return "swisstransfer";
  return null;
}

/** The entities a body uses around links, decoded in an order that never decodes twice. */
export function decodeEntities(text: string): string {
  const cp = (n: number) => String.fromCodePoint(Math.min(n, 0x10ffff));
  return text
    .replace(/&#x([0-9a-f]+);/gi, (_, h: string) => cp(parseInt(h, 16)))
    .replace(/&#(\d+);/g, (_, d: string) => cp(parseInt(d, 10)))
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&apos;/g, "'")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&");
}

function trimUrl(url: string): string {
  return url.replace(/[.,;:!?)\]}>'"»]+$/u, "");
}

function labelOf(text: string | null, service: CloudService): string | null {
  if (text === null) return null;
  const label = text.replace(/\s+/g, " ").trim().slice(0, MAX_LABEL);
  if (label === "" || /^(https?:\/\/|www\.)/i.test(label) || label.toLowerCase() === SERVICE_NAMES[service].toLowerCase()) return null;
  return label;
}

const BARE_URL = /https?:\/\/[^\s<>"'`]+/gi;

function anchors(html: string): { href: string; text: string }[] {
  const out: { href: string; text: string }[] = [];
  const lower = html.toLowerCase();
  let at = 0;
  for (;;) {
    const start = lower.indexOf("<a", at);
    if (start < 0) break;
    const after = lower[start + 2];
    if (after !== undefined && !/[\s>/]/.test(after)) {
      at = start + 2;
      continue;
    }
    const tagEnd = html.indexOf(">", start);
    if (tagEnd < 0) break;
    const close = lower.indexOf("</a>", tagEnd);
    const textEnd = close < 0 ? html.length : close;
    const tag = html.slice(start, tagEnd + 1);
    const href = tag.length > MAX_TAG ? null : (/\shref\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(tag) ?? null);
    if (href) {
      const inner = html.slice(tagEnd + 1, textEnd).slice(0, MAX_ANCHOR_TEXT).replace(/<[^>]*>/g, " ");
      out.push({ href: decodeEntities(href[1] ?? href[2] ?? ""), text: decodeEntities(inner) });
    }
    at = close < 0 ? html.length : close + 4;
  }
  return out;
}

/** The sharing links of a message: anchors first, then bare URLs of the text, then of the HTML; ten at most. */
export function collectOnlineAttachments(html: string | null | undefined, text: string | null | undefined): OnlineAttachment[] {
  const out: OnlineAttachment[] = [];
  const seen = new Set<string>();
  const take = (raw: string, label: string | null) => {
    if (out.length >= MAX_RESULTS || raw.length > MAX_URL) return;
    const url = trimUrl(raw.trim());
    if (seen.has(url)) return;
    const service = recogniseService(url);
    if (!service) return;
    seen.add(url);
    out.push({ service, url, label: labelOf(label, service) });
  };
  if (html) for (const a of anchors(html)) take(a.href, a.text);
  for (const m of (text ?? "").matchAll(BARE_URL)) take(m[0], null);
  if (html) for (const m of decodeEntities(html.replace(/<[^>]*>/g, " ")).matchAll(BARE_URL)) take(m[0], null);
  return out;
}

/** The host a card shows, without "www.". */
export function shownHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    return "";
  }
}
