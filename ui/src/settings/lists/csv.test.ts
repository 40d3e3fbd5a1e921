import { describe, expect, it } from "vitest";
import { batches, exportFileBytes, exportFileName, isAddress, parseSubscriberCsv, safeCsv } from "./csv";

describe("subscriber CSV import", () => {
  it("reads one unheaded column of addresses", () => {
    const p = parseSubscriberCsv("a@x.org\nb@x.org\nnot-an-address\n");
    expect(p.rows).toEqual([{ email: "a@x.org" }, { email: "b@x.org" }]);
    expect(p).toMatchObject({ invalid: 1, duplicates: 0, emailColumn: "colonne 1", nameColumn: null });
  });

  it("finds the address and name columns by header, with semicolons, quotes and a byte-order mark", () => {
    const p = parseSubscriberCsv('\uFEFFCourriel;Prénom;Ville\r\n<Ann@X.org>;"Ann ""A"" \nLee";Paris\r\nann@x.org;Dup;Lyon\r\n;;\r\nb@y.fr;;Nice\r\n');
    expect(p.emailColumn).toBe("Courriel");
    expect(p.nameColumn).toBe("Prénom");
    expect(p.rows).toEqual([{ email: "ann@x.org", name: 'Ann "A"  Lee' }, { email: "b@y.fr" }]);
    expect(p.duplicates).toBe(1);
  });

  it("takes the column with the most addresses when no header names one", () => {
    const p = parseSubscriberCsv("who,contact info\nAnn,ann@x.org\nBob,bob@x.org\n");
    expect(p.emailColumn).toBe("contact info");
    expect(p.rows.map((r) => r.email)).toEqual(["ann@x.org", "bob@x.org"]);
  });

  it.each([
    ["a@b.co", true],
    ["a@b.c", false],
    ["a b@c.org", false],
    ["a@@c.org", false],
    ["a@c", false],
    ["a;b@c.org", false],
    [" <A@B.org> ", true],
  ])("address test %s", (v, ok) => expect(isAddress(v)).toBe(ok));

  it("sends 4500 rows as batches of 2000, 2000 and 500", () => {
    const rows = Array.from({ length: 4500 }, (_, i) => ({ email: `u${i}@x.org` }));
    expect(batches(rows).map((b) => b.length)).toEqual([2000, 2000, 500]);
  });
});

describe("subscriber CSV export", () => {
  it("starts with a byte-order mark and neutralizes formula cells, quoted or not", () => {
    const csv = 'email,name\n=cmd|x@y.org,"@SUM(A1)"\n+1@x.org,-2\nok@x.org,"a,=b"\n';
    expect(safeCsv(csv)).toBe("email,name\n'=cmd|x@y.org,\"'@SUM(A1)\"\n'+1@x.org,'-2\nok@x.org,\"a,=b\"\n");
    const bytes = exportFileBytes("a\n");
    expect(Array.from(bytes.slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
  });

  it.each([
    ["Annonces", "Annonces.csv"],
    ["../../etc/passwd", "_.._etc_passwd.csv"],
    ["a/b\\c:d", "a_b_c_d.csv"],
    ["...", "liste.csv"],
    ["CON", "liste.csv"],
  ])("file name of %s", (name, file) => expect(exportFileName(name)).toBe(file));
});
