// Person avatars and account badges: initials, colours and the contrast of their text.

export const AVATAR_COLOURS = [
  "bg-rose-600", "bg-orange-700", "bg-amber-700", "bg-emerald-700", "bg-teal-700",
  "bg-sky-700", "bg-velta-600", "bg-indigo-600", "bg-violet-600", "bg-fuchsia-700",
];
export const UNIFIED_COLOURS = ["#2563EB", "#DC2626", "#059669", "#D97706", "#7C3AED", "#DB2777", "#0891B2", "#CA8A04"];
export const DEFAULT_ACCOUNT_COLOUR = "#1668c9";
export const DARK_TEXT = "#0a1f3d";
export const BADGE_CLIP = "polygon(50% 0, 93% 25%, 93% 75%, 50% 100%, 7% 75%, 7% 25%)";

/** h = h × 31 + code unit, as a 32-bit unsigned number. */
export function hash31(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h;
}

function words(name: string): string[] {
  return name.replace(/[^\p{L}\p{N}\s-]/gu, " ").split(/\s+/).filter(Boolean);
}

function first(s: string): string {
  return Array.from(s)[0] ?? "";
}

export function personInitials(name: string | null | undefined, address: string | null | undefined): string {
  const w = words(name ?? "");
  if (w.length >= 2) return (first(w[0]) + first(w[w.length - 1])).toUpperCase();
  if (w.length === 1) return first(w[0]).toUpperCase();
  return (first((address ?? "").trim()) || "?").toUpperCase();
}

export function personColour(address: string | null | undefined, name: string | null | undefined): string {
  const key = address || name || "?";
  return AVATAR_COLOURS[hash31(key) % AVATAR_COLOURS.length];
}

export function badgeInitials(displayName: string | null | undefined, address: string | null | undefined): string {
  const name = (displayName ?? "").trim();
  if (name) {
    const w = name.split(/\s+/).filter(Boolean);
    if (w.length >= 2) return (first(w[0]) + first(w[w.length - 1])).toUpperCase();
    return Array.from(name).slice(0, 2).join("").toUpperCase();
  }
  const a = (address ?? "").trim();
  const at = a.lastIndexOf("@");
  const local = at < 0 ? a : a.slice(0, at);
  const domain = at < 0 ? "" : a.slice(at + 1);
  return ((first(local) || "?") + first(domain)).toUpperCase();
}

type Rgb = [number, number, number];

function rgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const WHITE: Rgb = [255, 255, 255];

function hex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

/** The badge's background and a text colour that reads on it (WCAG 4.5:1). */
export function badgeColours(colour: string | null | undefined): { background: string; text: string } {
  const bg = colour && /^#[0-9a-fA-F]{6}$/.test(colour) ? colour : DEFAULT_ACCOUNT_COLOUR;
  const base = rgb(bg);
  if (contrast(WHITE, base) >= 4.5) return { background: bg, text: "#ffffff" };
  if (contrast(rgb(DARK_TEXT), base) >= 4.5) return { background: bg, text: DARK_TEXT };
  let n = 0.05;
  let darker = base.map((c) => Math.round(c * (1 - n))) as Rgb;
  while (contrast(WHITE, darker) < 4.5 && n < 0.6) {
    n = Math.round((n + 0.05) * 100) / 100;
    darker = base.map((c) => Math.round(c * (1 - n))) as Rgb;
  }
  return { background: hex(darker), text: "#ffffff" };
}

/** The colour of an account in the unified list. */
export function unifiedAccountColour(account: { color?: string | null; email?: string | null }): string {
  if (account.color) return account.color;
  return UNIFIED_COLOURS[hash31(account.email ?? "") % UNIFIED_COLOURS.length];
}
