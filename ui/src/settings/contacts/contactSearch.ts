// Address-book search: every contact's key is folded once when the list loads, so that a
// keystroke only folds the query and runs one substring test per contact.
export interface Contact {
  email: string;
  name?: string | null;
  sent?: number;
  received?: number;
  books?: string[];
}

export const MAX_ROWS = 300;

/** Lower-cased, decomposed and without combining marks: "Zoé" folds to "zoe". */
export function fold(text: string): string {
  return text.toLowerCase().normalize("NFD").replace(/\p{M}/gu, "");
}

export interface FoldedContacts {
  contacts: Contact[];
  keys: string[];
}

export function foldContacts(contacts: Contact[]): FoldedContacts {
  return { contacts, keys: contacts.map((c) => fold(`${c.name ?? ""} ${c.email}`)) };
}

export interface SearchResult {
  rows: Contact[];
  more: number;
}

export function searchContacts(book: FoldedContacts, query: string): SearchResult {
  const q = fold(query.trim());
  const rows: Contact[] = [];
  let matches = 0;
  for (let i = 0; i < book.contacts.length; i++) {
    if (q && !book.keys[i].includes(q)) continue;
    if (matches < MAX_ROWS) rows.push(book.contacts[i]);
    matches++;
  }
  return { rows, more: Math.max(0, matches - MAX_ROWS) };
}
