// Server settings as the wizard edits them, the provider table, and the rules that turn a
// typed address, a discovery answer and hand edits into the settings that get tested.
import type { Dictionary } from "../i18n/texts";

export type Security = "ssl" | "starttls" | "none";
export type Protocol = "imap" | "pop3";

/** The incoming fields describe the IMAP or POP3 server, as `protocol` says. */
export interface ServerConfig {
  imapHost: string;
  imapPort: number;
  imapSecurity: Security;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: Security;
  allowInvalidCerts?: boolean;
  protocol?: Protocol;
}

type NoteKey = keyof Dictionary["lib"]["providers"];

export interface ProviderPreset {
  id: string;
  label: string;
  /** A dictionary key when the label itself is translated. */
  labelKey?: NoteKey;
  domains: string[];
  server: ServerConfig;
  notes?: NoteKey;
}

export type AddressMatch =
  | { source: "preset"; preset: ProviderPreset; server: ServerConfig }
  | { source: "guess"; server: ServerConfig };

export interface DiscoveryResult {
  server: ServerConfig;
  imapFound: boolean;
  smtpFound: boolean;
  trace: string[];
  oauthProvider: OAuthProvider | null;
  source: DiscoverySource | null;
  canSearchWider: boolean;
}

export type DiscoverySource = "manual" | "ispdb" | "mx" | "autoconfig" | "srv" | "probe" | "zone";
export type OAuthProvider = "google" | "microsoft";

const ssl = (imapHost: string, smtpHost = imapHost, smtpPort = 465): ServerConfig => ({
  imapHost,
  imapPort: 993,
  imapSecurity: "ssl",
  smtpHost,
  smtpPort,
  smtpSecurity: smtpPort === 587 ? "starttls" : "ssl",
});

// Lookup order matters: the first preset listing the domain wins.
export const PRESETS: ProviderPreset[] = [
  { id: "brisane", label: "Brisane / Tarnwick (Mailcow)", domains: ["brisane.eu", "tarnwick.eu"], server: ssl("mail.tarnwick.eu") },
  {
    id: "gmail",
    label: "Gmail / Google Workspace",
    domains: ["gmail.com", "googlemail.com"],
    server: ssl("imap.gmail.com", "smtp.gmail.com"),
    notes: "gmail",
  },
  {
    id: "outlook",
    label: "Outlook.com / Office 365",
    domains: [
      "outlook.com",
      "hotmail.com",
      "live.com",
      "outlook.fr",
      "hotmail.fr",
      "live.fr",
      "outlook.de",
      "hotmail.de",
      "office365.com",
    ],
    server: ssl("outlook.office365.com", "smtp.office365.com", 587),
    notes: "outlook",
  },
  {
    id: "icloud",
    label: "iCloud",
    domains: ["icloud.com", "me.com", "mac.com"],
    server: ssl("imap.mail.me.com", "smtp.mail.me.com", 587),
    notes: "icloud",
  },
  {
    id: "yahoo",
    label: "Yahoo Mail",
    domains: ["yahoo.com", "yahoo.fr", "yahoo.de", "ymail.com"],
    server: ssl("imap.mail.yahoo.com", "smtp.mail.yahoo.com"),
    notes: "yahoo",
  },
  {
    id: "fastmail",
    label: "Fastmail",
    domains: ["fastmail.com", "fastmail.fm", "messagingengine.com"],
    server: ssl("imap.fastmail.com", "smtp.fastmail.com"),
  },
  {
    id: "protonbridge",
    label: "ProtonMail (local Bridge)",
    labelKey: "protonLabel",
    domains: ["proton.me", "protonmail.com", "pm.me"],
    server: {
      imapHost: "127.0.0.1",
      imapPort: 1143,
      imapSecurity: "starttls",
      smtpHost: "127.0.0.1",
      smtpPort: 1025,
      smtpSecurity: "starttls",
    },
    notes: "proton",
  },
  {
    id: "infomaniak",
    label: "Infomaniak",
    domains: ["infomaniak.com", "ik.me", "etik.com", "ikmail.com"],
    server: ssl("mail.infomaniak.com"),
  },
  { id: "ovh", label: "OVH", domains: ["ovh.net", "ovh.com", "ovh.fr"], server: ssl("ssl0.ovh.net"), notes: "ovh" },
  { id: "free", label: "Free", domains: ["free.fr"], server: ssl("imap.free.fr", "smtp.free.fr") },
  { id: "orange", label: "Orange / Wanadoo", domains: ["orange.fr", "wanadoo.fr"], server: ssl("imap.orange.fr", "smtp.orange.fr") },
  { id: "sfr", label: "SFR / Neuf", domains: ["sfr.fr", "neuf.fr"], server: ssl("imap.sfr.fr", "smtp.sfr.fr") },
  { id: "laposte", label: "La Poste", domains: ["laposte.net"], server: ssl("imap.laposte.net", "smtp.laposte.net") },
  { id: "gmx", label: "GMX", domains: ["gmx.com", "gmx.net", "gmx.de", "gmx.fr"], server: ssl("imap.gmx.net", "mail.gmx.net") },
  { id: "zoho", label: "Zoho Mail", domains: ["zoho.com", "zohomail.com", "zoho.eu", "zohomail.eu"], server: ssl("imap.zoho.com", "smtp.zoho.com") },
  { id: "aol", label: "AOL", domains: ["aol.com", "aim.com"], server: ssl("imap.aol.com", "smtp.aol.com") },
];

const OUTLOOK_LEGACY = ["windowslive.com", "passport.com", "msn.com"];
// outlook.xx, hotmail.co.xx, live.com.xx …: Microsoft's country variants.
const OUTLOOK_VARIANT = /^(outlook|hotmail|live)\.([a-z]{2,3}|co\.[a-z]{2}|com\.[a-z]{2})$/;

// Microsoft's Office 365 and Outlook IMAP and SMTP hosts: an account served by one is a Microsoft one.
const MICROSOFT_HOSTS = ["outlook.office365.com", "smtp.office365.com", "imap-mail.outlook.com", "smtp-mail.outlook.com"];

export const GOOGLE_APP_PASSWORDS_URL = "https://myaccount.google.com/apppasswords";
export const MAKER_CONTACT = "contact@tarnwick.eu";

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isValidAddress(text: string): boolean {
  return ADDRESS.test(text.trim());
}

export function domainOf(email: string): string {
  const at = email.lastIndexOf("@");
  return (at < 0 ? "" : email.slice(at + 1)).trim().toLowerCase();
}

export function findPreset(email: string): ProviderPreset | null {
  const domain = domainOf(email);
  if (!domain) return null;
  const listed = PRESETS.find((p) => p.domains.includes(domain));
  if (listed) return listed;
  if (OUTLOOK_VARIANT.test(domain) || OUTLOOK_LEGACY.includes(domain)) return PRESETS.find((p) => p.id === "outlook")!;
  return null;
}

export function matchAddress(email: string): AddressMatch {
  const preset = findPreset(email);
  if (preset) return { source: "preset", preset, server: { ...preset.server } };
  const domain = domainOf(email);
  return {
    source: "guess",
    server: {
      imapHost: `imap.${domain}`,
      imapPort: 993,
      imapSecurity: "ssl",
      smtpHost: `smtp.${domain}`,
      smtpPort: 465,
      smtpSecurity: "ssl",
    },
  };
}

/** What discovery confirmed wins side by side; an unconfirmed side keeps the match's. */
export function mergeDiscovery(match: ServerConfig, result: DiscoveryResult): ServerConfig {
  const found = result.server;
  const merged: ServerConfig = { ...match };
  if (result.imapFound) {
    merged.imapHost = found.imapHost;
    merged.imapPort = found.imapPort;
    merged.imapSecurity = found.imapSecurity;
    merged.protocol = found.protocol ?? "imap";
  } else {
    merged.protocol = "imap";
  }
  if (result.smtpFound) {
    merged.smtpHost = found.smtpHost;
    merged.smtpPort = found.smtpPort;
    merged.smtpSecurity = found.smtpSecurity;
  }
  return merged;
}

export function isMicrosoftHost(host: string | null | undefined): boolean {
  return MICROSOFT_HOSTS.includes((host ?? "").trim().toLowerCase());
}

export function oauthProviderFor(preset: ProviderPreset | null, discovery: DiscoveryResult | null): OAuthProvider | null {
  if (discovery?.oauthProvider) return discovery.oauthProvider;
  if (discovery && (discovery.imapFound || discovery.smtpFound)) {
    const hosts = [discovery.imapFound ? discovery.server.imapHost : "", discovery.smtpFound ? discovery.server.smtpHost : ""];
    if (hosts.some(isMicrosoftHost)) return "microsoft";
  }
  if (preset?.id === "gmail") return "google";
  if (preset?.id === "outlook") return "microsoft";
  return null;
}

const STANDARD_PORTS: Record<Protocol, { ssl: number; starttls: number }> = {
  imap: { ssl: 993, starttls: 143 },
  pop3: { ssl: 995, starttls: 110 },
};

/**
 * The incoming protocol changed: a standard port follows to the new protocol's port for the
 * same security; a port the user chose stays. POP3 has no unencrypted choice.
 */
export function switchProtocol(server: ServerConfig, to: Protocol): ServerConfig {
  const from = server.protocol ?? "imap";
  if (from === to) return server;
  const ports = STANDARD_PORTS[from];
  const standard = server.imapPort === ports.ssl || server.imapPort === ports.starttls;
  const security: Security = to === "pop3" && server.imapSecurity === "none" ? "ssl" : server.imapSecurity;
  const imapPort = standard ? (security === "starttls" ? STANDARD_PORTS[to].starttls : STANDARD_PORTS[to].ssl) : server.imapPort;
  return { ...server, protocol: to, imapPort, imapSecurity: security };
}

/** Each side's standard ports; an unencrypted connection uses the STARTTLS port. */
const SIDE_PORTS: Record<Protocol | "smtp", { ssl: number; starttls: number }> = { ...STANDARD_PORTS, smtp: { ssl: 465, starttls: 587 } };
const portFor = (side: Protocol | "smtp", security: Security) => (security === "ssl" ? SIDE_PORTS[side].ssl : SIDE_PORTS[side].starttls);

/**
 * A side's security changed: a port still at the old mode's standard port moves to the new
 * mode's (993/143, 995/110, 465/587); a port the user chose stays.
 */
export function portForSecurity(side: Protocol | "smtp", port: number, from: Security, to: Security): number {
  return port === portFor(side, from) ? portFor(side, to) : port;
}

/** The account record of a password sign-in, exactly the fields the back end reads. */
export function passwordAccountRecord(email: string, confirmed: ServerConfig, current: ServerConfig, protocol: Protocol | undefined) {
  return {
    id: "",
    email,
    displayName: null,
    imapHost: confirmed.imapHost,
    imapPort: confirmed.imapPort,
    imapSecurity: confirmed.imapSecurity,
    smtpHost: confirmed.smtpHost,
    smtpPort: confirmed.smtpPort,
    smtpSecurity: confirmed.smtpSecurity,
    allowInvalidCerts: current.allowInvalidCerts ?? false,
    color: "#0F6CBD",
    createdAt: 0,
    protocol: protocol ?? "imap",
    pop3: { leaveOnServer: true, deleteAfterDays: null },
  };
}

export function oauthAccountRecord(email: string, server: ServerConfig, provider: string) {
  return {
    id: "",
    email,
    displayName: null,
    imapHost: server.imapHost,
    imapPort: server.imapPort,
    imapSecurity: server.imapSecurity,
    smtpHost: server.smtpHost,
    smtpPort: server.smtpPort,
    smtpSecurity: server.smtpSecurity,
    color: "#0F6CBD",
    createdAt: 0,
    allowInvalidCerts: false,
    authMethod: "oauth",
    provider,
  };
}

/** Google's refusal words: the user's account is not among the invited ones, or the user said no. */
export function isGoogleRefusal(text: string): boolean {
  return /\b(access_denied|admin_policy_enforced|org_internal|google_canceled)\b/.test(text);
}

/**
 * The side the back end refused for its missing encryption, before connecting: read from its own
 * refusal, in any of its three languages; a server's words about encryption name no side.
 */
export function unencryptedRefusalSide(text: string | null): "imap" | "smtp" | null {
  const found = /unencrypted (IMAP|POP3|SMTP) is disabled|(IMAP|POP3|SMTP) non chiffré désactivé|unverschlüsseltes (IMAP|POP3|SMTP) ist/.exec(text ?? "");
  if (!found) return null;
  return (found[1] ?? found[2] ?? found[3]) === "SMTP" ? "smtp" : "imap";
}
