// The recipient text of a To, Cc or Bcc row: items separated by commas or semicolons,
// each a bare address or a name followed by the address in angle brackets.

export interface RecipientEntry {
  raw: string;
  email: string;
  name: string | null;
  valid: boolean;
}

const VALID = /^[^\s@<>()",;:]+@[^\s@<>()",;:]+\.[^\s@<>()",;:]{2,}$/;

export function isValidAddress(address: string): boolean {
  return VALID.test(address);
}

export function parseEntry(item: string): RecipientEntry {
  const raw = item.trim();
  const m = /^(.*)<([^<>]*)>$/.exec(raw);
  const email = (m ? m[2] : raw).trim();
  const name = m ? m[1].trim().replace(/^"(.*)"$/, "$1").trim() : "";
  return { raw, email, name: name === "" ? null : name, valid: VALID.test(email) };
}

export interface SplitText {
  chips: RecipientEntry[];
  pending: string;
}

/** All pieces but the last are chips; the last one, without its leading spaces, is still being typed. */
export function splitRecipients(text: string): SplitText {
  const pieces = text.split(/[,;]/);
  const last = pieces.pop() ?? "";
  const chips = pieces.map((p) => p.trim()).filter((p) => p !== "").map(parseEntry);
  return { chips, pending: last.replace(/^\s+/, "") };
}

export function joinRecipients(chips: readonly string[], pending: string): string {
  return chips.length === 0 ? pending : `${chips.join(", ")}, ${pending}`;
}

/** The items of a recipient text as sent: trimmed, empty ones dropped. */
export function recipientItems(text: string): string[] {
  return text
    .split(/[,;]/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

/** The address part of an item, lower-cased: what key lookups and duplicate tests compare. */
export function itemAddress(item: string): string {
  return parseEntry(item).email.toLowerCase();
}

/** A contact written as a chip: "Name <address>", or the bare address when the name adds nothing. */
export function contactChip(email: string, name: string | null | undefined): string {
  const cleaned = (name ?? "").replace(/[,;<>"\r\n]/g, " ").replace(/\s+/g, " ").trim();
  if (cleaned === "" || cleaned.toLowerCase() === email.toLowerCase()) return email;
  return `${cleaned} <${email}>`;
}

/** Lower-cased, decomposed and stripped of combining marks: "Équipe" matches "equipe". */
export function folded(text: string): string {
  return text.toLowerCase().normalize("NFD").replace(/\p{M}/gu, "");
}

export interface ListLike {
  id: string;
  name: string;
  slug?: string | null;
}

export function matchingLists<T extends ListLike>(lists: readonly T[], selected: readonly T[], pending: string, max = 3): T[] {
  const chosen = new Set(selected.map((l) => l.id));
  const q = folded(pending.trim());
  return lists.filter((l) => !chosen.has(l.id) && folded(`${l.name} ${l.slug ?? ""}`).includes(q)).slice(0, max);
}

/**
 * What a paste becomes: chips to add, or null when the text should go into the input as typed.
 * Named entries ("Name <a@b>") are taken first; otherwise the text is cut on blanks and separators.
 */
export function pastedChips(text: string): string[] | null {
  const named = [...text.matchAll(/([^,;\r\n<>]*)<([^\s<>@]+@[^\s<>]+)>/g)];
  if (named.length > 0) return named.map((m) => contactChip(m[2], m[1].trim().replace(/^"(.*)"$/, "$1")));
  const pieces = text
    .split(/[\s,;]+/)
    .map((p) => p.replace(/^</, "").replace(/>$/, ""))
    .filter((p) => p !== "");
  const trimmed = text.trim();
  if (pieces.length > 1 || (pieces.length === 1 && /[<\s]/.test(trimmed))) return pieces;
  return null;
}
