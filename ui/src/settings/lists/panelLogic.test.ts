import { afterEach, describe, expect, it } from "vitest";
import { useLanguageStore } from "../../i18n";
import { batches } from "./csv";
import { addCounters, fileSummary, importDoneText, importInBatches, mergeJob, progressPercent, type MailingJob } from "./panelLogic";

const job = (id: string, createdAt: number, extra: Partial<MailingJob> = {}): MailingJob => ({
  id, listId: "l", subject: "s", createdAt, status: "running", sent: 0, failed: 0, total: 10, ...extra,
});

describe("mailing jobs", () => {
  it("replaces the job of the event, adds new ones newest first and ignores other lists", () => {
    const jobs = [job("a", 10), job("b", 5)];
    expect(mergeJob(jobs, job("b", 5, { sent: 3 }), "l").map((j) => [j.id, j.sent])).toEqual([["a", 0], ["b", 3]]);
    expect(mergeJob(jobs, job("c", 20), "l").map((j) => j.id)).toEqual(["c", "a", "b"]);
    expect(mergeJob(jobs, { ...job("d", 30), listId: "other" }, "l")).toBe(jobs);
  });
  it.each([
    [job("a", 1, { sent: 2, failed: 1, total: 9 }), 33],
    [job("a", 1, { total: 0 }), 0],
  ])("progress %#", (j, pct) => expect(progressPercent(j)).toBe(pct));
});

describe("import", () => {
  const zero = { added: 0, pending: 0, duplicates: 2, suppressed: 0, invalid: 1, full: 0 };
  it("reports the first 4000 rows when the third batch of 4500 fails", async () => {
    const rows = Array.from({ length: 4500 }, (_, i) => ({ email: `u${i}@x.org` }));
    let call = 0;
    const out = await importInBatches(batches(rows), async (b) => {
      if (++call === 3) throw "lists service (500): boom";
      return { added: b.length };
    }, zero);
    expect(out.error).toBe("lists service (500): boom (4000 addresses already imported)");
    expect(out.counters.added).toBe(4000);
  });
  it("adds the counters field by field and words the result", () => {
    const c = addCounters(zero, { added: 3, pending: 1, suppressed: 1, full: 2 });
    expect(importDoneText(c)).toBe(
      "Import finished: 3 subscribed, 1 awaiting confirmation, 1 unsubscribed person left out, 2 duplicates or already subscribed, 1 invalid address, 2 not imported (list full).",
    );
    expect(fileSummary({ rows: [{ email: "a@x.org" }], invalid: 2, duplicates: 0, emailColumn: "colonne 1", nameColumn: null })).toBe(
      ': 1 address (column "colonne 1"), 2 lines without a valid address left out.',
    );
  });

  afterEach(() => useLanguageStore.getState().setChoice("auto"));
  it.each([
    ["fr", " : 2 adresses (colonne « E-mail », noms : « Nom »), 1 doublon.", "Import terminé : 1 abonné, 3 doublons ou déjà abonnés, 2 non importées (liste pleine).", "boom (1 adresse déjà importée)"],
    ["de", ": 2 Adressen (Spalte „E-mail“, Namen: „Nom“), 1 Duplikat.", "Import abgeschlossen: 1 angemeldet, 3 Duplikate oder schon angemeldet, 2 nicht importiert (Liste voll).", "boom (1 Adressen bereits importiert)"],
  ])("words the summaries in %s", async (lang, summary, done, partial) => {
    useLanguageStore.getState().setChoice(lang as "fr");
    const file = { rows: [{ email: "a@x.org" }, { email: "b@x.org" }], invalid: 0, duplicates: 1, emailColumn: "E-mail", nameColumn: "Nom" };
    expect(fileSummary(file)).toBe(summary);
    expect(importDoneText({ added: 1, pending: 0, duplicates: 3, suppressed: 0, invalid: 0, full: 2 })).toBe(done);
    let call = 0;
    const out = await importInBatches([[{ email: "a@x.org" }], [{ email: "b@x.org" }]], async () => {
      if (++call === 2) throw "boom";
      return { added: 1 };
    }, { ...zero, duplicates: 0, invalid: 0 });
    expect(out.error).toBe(partial);
  });
});
