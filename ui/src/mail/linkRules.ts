// Link rules: which query parameters track, which redirectors wrap the real target, and
// which hosts hide it. The built-in set works offline; the server's set is merged in.

export interface LinkProvider {
  urlPattern: string;
  rules?: string[];
  rawRules?: string[];
  redirections?: string[];
  exceptions?: string[];
  referralMarketing?: string[];
  [field: string]: unknown;
}

export interface LinkRules {
  providers: Record<string, LinkProvider>;
  decoders: string[];
  opaqueHosts: string[];
  [field: string]: unknown;
}

const TRACKING_PARAMS = [
  "utm(?:_[a-z_]*)?",
  "mtm(?:_[a-z_]*)?",
  "fbclid",
  "gclid",
  "gclsrc",
  "dclid",
  "yclid",
  "msclkid",
  "mc_(?:eid|cid)",
  "_hs(?:enc|mi)",
  "hsCtaTracking",
  "oly_(?:anon|enc)_id",
  "vero_(?:conv|id)",
  "igshid",
  "mkt_tok",
  "_openstat",
  "wickedid",
  "twclid",
  "ttclid",
  "srsltid",
  "xtor",
];

const SAFELINKS = "^https?://(?:[a-z0-9-]+\\.)*safelinks\\.protection\\.outlook\\.com";
const GOOGLE = "^https?://(?:[a-z0-9-]+\\.)*?google(?:\\.[a-z]{2,})+";

export const BUILTIN_LINK_RULES: LinkRules = {
  providers: {
    "corvane:global": { urlPattern: ".*", rules: TRACKING_PARAMS },
    "corvane:outlook-safelinks": {
      urlPattern: `${SAFELINKS}(?=[/:?#]|$)`,
      redirections: [`${SAFELINKS}[^?&]*?[?&](?:[^&]*&)*?url=([^&]*)`],
    },
    "corvane:google-url": {
      urlPattern: `${GOOGLE}(?=[/:?#]|$)`,
      redirections: [`${GOOGLE}/url\\?(?:[^&]*&)*?(?:url|q)=(http[^&]*)`],
    },
  },
  decoders: ["proofpoint-v2", "proofpoint-v3"],
  opaqueHosts: ["list-manage.com", "sendgrid.net", "hubspotlinks.com", "t.co", "bit.ly", "lnkd.in"],
};

const DISPLAY_NAMES: Record<string, string> = {
  "corvane:outlook-safelinks": "Outlook SafeLinks",
  "corvane:google-url": "Google",
  google: "Google",
  facebook: "Facebook",
};

export function providerDisplayName(key: string): string {
  return DISPLAY_NAMES[key] ?? key;
}

// Compiled once per pattern and flags; a pattern that does not compile never matches.
const compiled = new Map<string, RegExp | null>();

export function pattern(source: string, flags = "i"): RegExp | null {
  const key = `${flags}\u0000${source}`;
  if (compiled.has(key)) return compiled.get(key)!;
  let re: RegExp | null;
  try {
    re = new RegExp(source, flags);
  } catch {
    re = null;
  }
  compiled.set(key, re);
  return re;
}

function matches(source: string, text: string): boolean {
  const re = pattern(source);
  return re ? re.test(text) : false;
}

export function isOpaqueHost(host: string, rules: LinkRules): boolean {
  const h = host.toLowerCase();
  return rules.opaqueHosts.some((o) => h === o.toLowerCase() || h.endsWith(`.${o.toLowerCase()}`));
}

function union(a: unknown, b: unknown): string[] | undefined {
  const out: string[] = [];
  for (const list of [a, b]) if (Array.isArray(list)) for (const v of list) if (typeof v === "string" && !out.includes(v)) out.push(v);
  return out.length > 0 ? out : undefined;
}

const UNION_FIELDS = ["rules", "rawRules", "referralMarketing", "exceptions", "redirections"] as const;

/** The server's rules merged into the built-in ones; list fields become unions, built-in entries first. */
export function mergeLinkRules(builtin: LinkRules, server: Record<string, unknown>): LinkRules {
  const out: LinkRules = { ...builtin, ...server, providers: { ...builtin.providers } } as LinkRules;
  const providers = server.providers as Record<string, unknown>;
  for (const [key, value] of Object.entries(providers)) {
    if (!value || typeof value !== "object" || Array.isArray(value)) continue;
    const theirs = value as LinkProvider;
    const ours = builtin.providers[key];
    if (!ours) {
      out.providers[key] = theirs;
      continue;
    }
    const merged: LinkProvider = { ...ours, ...theirs };
    for (const f of UNION_FIELDS) {
      const u = union(ours[f], theirs[f]);
      if (u) merged[f] = u;
      else delete merged[f];
    }
    out.providers[key] = merged;
  }
  out.decoders = union(builtin.decoders, server.decoders) ?? [];
  out.opaqueHosts = union(builtin.opaqueHosts, server.opaqueHosts) ?? [];
  return out;
}

export interface CleanedLink {
  url: string;
  removed: string[];
  unwrapped: string[];
}

const WEB = /^https?:\/\//i;

/** Percent-decoded repeatedly, at most three times; stops when nothing changes or decoding fails. */
function decodeRepeatedly(s: string): string {
  let cur = s;
  for (let i = 0; i < 3; i++) {
    let next: string;
    try {
      next = decodeURIComponent(cur);
    } catch {
      break;
    }
    if (next === cur) break;
    cur = next;
  }
  return cur;
}

function hostIs(host: string, domain: string): boolean {
  return host === domain || host.endsWith(`.${domain}`);
}

const PROOFPOINT_V2_HOST = "urldefense.proofpoint.com";
const PROOFPOINT_V3 = /^https?:\/\/(?:[a-z0-9-]+\.)*urldefense\.com\/v3\/__(.+?)__;([A-Za-z0-9+/=_-]*)!!/i;

function proofpointV2(url: URL): string | null {
  if (!hostIs(url.hostname.toLowerCase(), PROOFPOINT_V2_HOST) || !url.pathname.startsWith("/v2/url")) return null;
  const u = url.searchParams.get("u");
  if (u === null) return null;
  const out = decodeRepeatedly(u.replace(/-/g, "%").replace(/_/g, "/"));
  return WEB.test(out) ? out : null;
}

function base64UrlText(token: string): string | null {
  let b64 = token.replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  try {
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function proofpointV3(href: string): string | null {
  const m = PROOFPOINT_V3.exec(href);
  if (!m) return null;
  let encoded = m[1];
  if (encoded.includes("**")) return null;
  if (encoded.includes("*")) {
    const chars = Array.from(base64UrlText(m[2]) ?? "");
    const stars = encoded.split("*").length - 1;
    if (chars.length < stars) return null;
    let k = 0;
    encoded = encoded.replace(/\*/g, () => chars[k++]);
  }
  return WEB.test(encoded) ? encoded : null;
}

function decodeName(name: string): string {
  try {
    return decodeURIComponent(name.replace(/\+/g, " "));
  } catch {
    return name;
  }
}

/** Keeps the parameters whose name matches none of the rules; answers the kept text. */
function filterParams(params: string, rules: string[], removed: string[]): string {
  const kept: string[] = [];
  for (const part of params.split("&")) {
    if (part === "") continue;
    const name = decodeName(part.split("=", 1)[0]);
    if (rules.some((r) => matches(`^(?:${r})$`, name))) removed.push(name);
    else kept.push(part);
  }
  return kept.join("&");
}

function applyProvider(href: string, p: LinkProvider, removed: string[]): string {
  let out = href;
  for (const raw of p.rawRules ?? []) {
    const re = pattern(raw, "gi");
    if (re) out = out.replace(re, "");
  }
  const rules = p.rules ?? [];
  if (rules.length === 0) return out;
  const hashAt = out.indexOf("#");
  let fragment = hashAt >= 0 ? out.slice(hashAt + 1) : null;
  const beforeHash = hashAt >= 0 ? out.slice(0, hashAt) : out;
  const qAt = beforeHash.indexOf("?");
  const path = qAt >= 0 ? beforeHash.slice(0, qAt) : beforeHash;
  let query = qAt >= 0 ? beforeHash.slice(qAt + 1) : null;
  if (query !== null) query = filterParams(query, rules, removed);
  if (fragment !== null) {
    const eq = fragment.indexOf("=");
    const slash = fragment.indexOf("/");
    if (eq >= 0 && (slash < 0 || eq < slash)) fragment = filterParams(fragment, rules, removed);
  }
  return `${path}${query ? `?${query}` : ""}${fragment ? `#${fragment}` : ""}`;
}

/** Unwraps redirectors and removes tracking parameters, in at most five passes. */
export function cleanUrl(input: string, rules: LinkRules): CleanedLink {
  const removed: string[] = [];
  const unwrapped: string[] = [];
  let current = input.trim();
  for (let pass = 0; pass < 5; pass++) {
    let url: URL;
    try {
      url = new URL(current);
    } catch {
      break;
    }
    current = url.href;
    const decoded =
      (rules.decoders.includes("proofpoint-v2") ? proofpointV2(url) : null) ??
      (rules.decoders.includes("proofpoint-v3") ? proofpointV3(current) : null);
    if (decoded) {
      unwrapped.push("Proofpoint");
      current = decoded;
      continue;
    }
    let next: string | null = null;
    for (const [key, p] of Object.entries(rules.providers)) {
      if (typeof p?.urlPattern !== "string" || !matches(p.urlPattern, current)) continue;
      if ((p.exceptions ?? []).some((e) => matches(e, current))) continue;
      for (const r of p.redirections ?? []) {
        const m = pattern(r)?.exec(current);
        const target = m?.[1] ? decodeRepeatedly(m[1]) : "";
        if (WEB.test(target)) {
          next = target;
          break;
        }
      }
      if (next) {
        unwrapped.push(providerDisplayName(key));
        break;
      }
      current = applyProvider(current, p, removed);
    }
    if (!next) break;
    current = next;
  }
  return { url: current, removed, unwrapped };
}
