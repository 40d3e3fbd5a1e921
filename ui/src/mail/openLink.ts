// A followed link of a shown body: classified, checked for a misleading text, cleaned,
// and opened directly or after the link dialog.
import { opener } from "../ipc/plugins";
import type { PrefsState } from "../stores/prefs";
import { cleanUrl, isOpaqueHost, type LinkRules } from "./linkRules";

export type ClassifiedLink =
  | { kind: "blocked" }
  | { kind: "mailto"; to: string; subject: string }
  | { kind: "web"; url: string; misleading: Misleading | null };

export interface Misleading {
  shown: string;
  actual: string;
}

function plainHost(host: string): string {
  return host.toLowerCase().replace(/^www\./, "");
}

/** The host a link text shows, when the text looks like a host name; else null. */
export function textHost(text: string): string | null {
  const t = text.trim();
  if (!t || /\s/.test(t) || t.length > 2048) return null;
  const rest = t.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  const run = rest.split(/[/?#]/, 1)[0];
  const host = run.replace(/:\d+$/, "");
  if (!host || /[/@\s:]/.test(host) || !/\.[\p{L}]{2}/u.test(host)) return null;
  try {
    // The URL parser gives the same (IDNA) form as the link's own host.
    return plainHost(new URL(`http://${host}/`).hostname);
  } catch {
    return plainHost(host);
  }
}

export function misleadingOf(text: string, url: URL): Misleading | null {
  const shown = textHost(text);
  if (!shown) return null;
  const actual = plainHost(url.hostname);
  if (shown === actual || shown.endsWith(`.${actual}`) || actual.endsWith(`.${shown}`)) return null;
  return { shown, actual };
}

export function classifyLink(href: string, text: string): ClassifiedLink {
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return { kind: "blocked" };
  }
  if (url.protocol === "mailto:") {
    let to = url.pathname;
    try {
      to = decodeURIComponent(url.pathname);
    } catch {
      // Kept as written.
    }
    return { kind: "mailto", to, subject: url.searchParams.get("subject") ?? "" };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return { kind: "blocked" };
  return { kind: "web", url: url.href, misleading: misleadingOf(text, url) };
}

export type ResolveMode = "ask" | "always" | "never";

export interface LinkDialogRequest {
  /** The link as written in the mail. */
  href: string;
  misleading: Misleading | null;
  accountId: string;
  serverAllowed: boolean;
  resolveMode: ResolveMode;
}

export type LinkDecision =
  | { action: "none" }
  | { action: "compose"; to: string; subject: string }
  | { action: "open"; url: string }
  | { action: "dialog"; request: LinkDialogRequest };

type LinkPrefs = Pick<PrefsState, "linkCleaning" | "linkResolve" | "linkConfirm">;

export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

/** What a click on a link does, by the user's link preferences. */
export function decideLink(
  href: string,
  text: string,
  prefs: LinkPrefs,
  rules: LinkRules,
  accountId: string,
  serverAllowed: boolean,
): LinkDecision {
  const c = classifyLink(href, text);
  if (c.kind === "blocked") return { action: "none" };
  if (c.kind === "mailto") return { action: "compose", to: c.to, subject: c.subject };
  const url = prefs.linkCleaning ? cleanUrl(c.url, rules).url : c.url;
  const resolveMode: ResolveMode = serverAllowed ? prefs.linkResolve : "never";
  const opaque = isOpaqueHost(hostOf(url), rules);
  if (prefs.linkConfirm || c.misleading || (resolveMode === "always" && opaque))
    return { action: "dialog", request: { href: href.trim(), misleading: c.misleading, accountId, serverAllowed, resolveMode } };
  return { action: "open", url };
}

export function openWithSystem(url: string): Promise<void> {
  return opener.openUrl(url).catch((e) => console.warn("ouverture du lien impossible", e));
}
