// One keystroke in the address-book search over 20 000 contacts, against one `includes`
// pass over pre-lowered strings of the same contacts.
import { bench, describe } from "vitest";
import { foldContacts, searchContacts, type Contact } from "../src/settings/contacts/contactSearch";

const FIRST = ["Zoé", "Anne", "Jürgen", "Élodie", "Marc", "Søren", "Ana", "François", "Li", "Noël"];
const LAST = ["Martin", "Müller", "Dubois", "García", "Nguyen", "Łukasz", "O'Brien", "Petit", "Rossi", "Brontë"];

function contacts(count: number): Contact[] {
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const out: Contact[] = [];
  for (let i = 0; i < count; i++) {
    const name = rand() > 0.2 ? `${FIRST[Math.floor(rand() * 10)]} ${LAST[Math.floor(rand() * 10)]}` : null;
    out.push({ email: `person${i}@domain${Math.floor(rand() * 300)}.example`, name, sent: Math.floor(rand() * 20), received: Math.floor(rand() * 40) });
  }
  return out;
}

const opts = { time: 1500, warmupTime: 300 };
const list = contacts(20_000);
const book = foldContacts(list);
const lowered = list.map((c) => `${c.name ?? ""} ${c.email}`.toLowerCase());

describe("address-book search, 20000 contacts", () => {
  bench("one keystroke (\"mü\")", () => {
    searchContacts(book, "mü");
  }, opts);
  bench("anchor: one includes pass over pre-lowered strings", () => {
    let n = 0;
    for (const s of lowered) if (s.includes("mu")) n++;
    if (n < 0) throw new Error("unreachable");
  }, opts);
});
