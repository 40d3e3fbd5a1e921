import { describe, expect, it } from "vitest";
import { subjectParts } from "../mail/subject";
import {
  attributionLanguage,
  forwardChain,
  forwardedBlock,
  headerBlock,
  headerLine,
  quoteStart,
  segments,
  separatorKind,
  splitLines,
  textSignature,
} from "./quoteText";

const kindOf = (s: string) => subjectParts(s).kind;

describe("line rules", () => {
  it.each([
    ["---------- Forwarded message ---------", "forward"],
    ["-- Weitergeleitete Nachricht --", "forward"],
    ["Begin forwarded message:", "forward"],
    ["Début du message réexpédié :", "forward"],
    ["-----Original Message-----", "ambiguous"],
    ["-----\u00a0Ursprüngliche Nachricht\u00a0-----", "ambiguous"],
    ["________________________________", "ambiguous"],
    ["_______", null],
    ["Forwarded message", null],
    ["-- ", null],
  ])("separator of %j is %s", (line, kind) => expect(separatorKind(line)).toBe(kind));

  it.each([
    ["From: Ann <ann@example.org>", { kind: "from", value: "Ann <ann@example.org>" }],
    ["*From:* *Ann* Lee", { kind: "from", value: "Ann Lee" }],
    ["Betreff：Termin", { kind: "subject", value: "Termin" }],
    ["Envoyé le : lundi", { kind: "date", value: "lundi" }],
    ["Reply-To: x@y.z", { kind: "other", value: "x@y.z" }],
    ["Cc:", { kind: "cc", value: "" }],
    ["Note: call me", null],
    ["A very long label that exceeds twenty-four: x", null],
  ])("header line %j", (line, expected) => expect(headerLine(line)).toEqual(expected));

  it.each([
    ["Le 3 mars 2024 à 10:00, Ann a écrit :", "fr"],
    ["On Mon, 3 Mar 2024 at 10:00, Ann <ann@x.org> wrote:", "en"],
    ["Am 03.03.2024 um 10:00 schrieb Ann:", "de"],
    ["El lun, 3 mar 2024, Ann escribió:", "es"],
    ["Il giorno 3 mar 2024, Ann ha scritto:", "it"],
    ["Op 3 mrt. 2024 schreef Ann:", "nl"],
    ["W dniu 3.03.2024 Ann pisze:", "pl"],
    ["Em 3 de mar. de 2024, Ann escreveu:", "pt"],
    ["Den 3 mar 2024 skrev Ann:", null],
    ["3. mar. 2024 kl. 10:00 skrev Ann <a@x.no>:", "no"],
    ["Ann kirjoitti 3.3.2024:", "fi"],
    ["Dne 3. 3. 2024 Ann napsal(a):", "cs"],
    ["3 Mar 2024 tarihinde Ann şunu yazdı:", "tr"],
    ["Στις 3/3/2024, ο/η Ann έγραψε:", "el"],
    ["3 мар. 2024 г., Ann пишет:", "ru"],
    ["Ann 于 2024年3月3日 写道：", "zh"],
    ["2024年3月3日(日) 10:00 Ann <a@x.jp>:", "ja"],
    ["2024. 3. 3., Ann님이 작성:", "ko"],
    ["\u200eOn Monday, Ann wrote:\u200f", "en"],
    ["Ann wrote:", null],
  ])("attribution %j is in %s", (line, lang) => expect(attributionLanguage(line)).toBe(lang));

  it("finds no attribution in plain prose or an over-long line", () => {
    expect(attributionLanguage("Thanks for the update")).toBeUndefined();
    expect(attributionLanguage(`On ${"x".repeat(400)} wrote:`)).toBeUndefined();
  });
});

describe("header blocks and quote starts", () => {
  it("continues a wrapped To and stops at prose", () => {
    const lines = ["", "From: Ann", "To: bob@x.org,", "carol@x.org", "Subject: Plans", "Hello there", "", "body"];
    const b = headerBlock(lines, 0);
    expect(b.headers).toEqual({ from: "Ann", to: "bob@x.org, carol@x.org", subject: "Plans" });
    expect(b.known).toBe(3);
    expect(b.end).toBe(5);
  });

  const original = ["Thanks!", "", "-----Original Message-----", "From: Ann", "Sent: Monday", "Subject: Plans", "", "Old text"];

  it("an original-message separator with two headers starts a quote, except under a forward hint", () => {
    expect(quoteStart(original, "reply")).toBe(2);
    expect(quoteStart(original, null)).toBe(2);
    expect(quoteStart(original, "forward")).toBe(-1);
  });

  it("a From/Date block starts a quote only with a subject or a recipient", () => {
    expect(quoteStart(["Hi", "From: Ann", "Date: Monday", "To: Bob"], null)).toBe(1);
    expect(quoteStart(["Hi", "From: Ann", "Date: Monday"], null)).toBe(-1);
    expect(quoteStart(["> From: Ann", "> Date: Monday", "> To: Bob"], null)).toBe(-1);
    // Labels in bold, behind odd spaces, with a full-width colon or in another language.
    for (const from of ["*From:* Ann", "\u00a0From\u00a0: Ann", "  Von： Ann", "*De :* Ann"])
      expect(quoteStart(["Hi", "Mile 1, line 2: the road", from, "Date: Monday", "To: Bob"], null)).toBe(2);
    expect(quoteStart(["Hi", "\u00a0 ________", "From: Ann", "Sent: Monday", "Subject: Plans"], null)).toBe(1);
  });

  it("the same separator is a forwarded block for a forward subject", () => {
    const block = forwardedBlock(original.join("\n"), "forward");
    expect(block).toEqual({ note: "Thanks!", headers: { from: "Ann", date: "Monday", subject: "Plans" }, body: "Old text" });
    expect(forwardedBlock(original.join("\n"), "reply")).toBeNull();
  });

  it("unquotes a forwarded block that came quoted", () => {
    const text = "FYI\n---------- Forwarded message ---------\n> From: Ann\n> Subject: Hi\n>\n> Hello";
    expect(forwardedBlock(text, null)).toEqual({ note: "FYI", headers: { from: "Ann", subject: "Hi" }, body: "Hello" });
  });
});

describe("segments", () => {
  it.each([
    [
      "an attribution over quoted lines",
      "Sounds good.\n\nOn Mon, 3 Mar 2024, Ann wrote:\n> Shall we meet?\n> At ten?",
      [
        { kind: "text", text: "Sounds good." },
        { kind: "quote", text: "On Mon, 3 Mar 2024, Ann wrote:\n> Shall we meet?\n> At ten?" },
      ],
    ],
    [
      "an attribution wrapped over two lines",
      "Yes.\nOn Mon, 3 Mar 2024 at 10:00, Ann Lee <ann@example.org>\nwrote:\n> Hi",
      [
        { kind: "text", text: "Yes." },
        { kind: "quote", text: "On Mon, 3 Mar 2024 at 10:00, Ann Lee <ann@example.org>\nwrote:\n> Hi" },
      ],
    ],
    [
      "text, signature and quote in that order",
      "Fine.\n-- \nBob\nACME\n\nOn Monday, Ann wrote:\n> ok?",
      [
        { kind: "text", text: "Fine." },
        { kind: "signature", text: "Bob\nACME" },
        { kind: "quote", text: "On Monday, Ann wrote:\n> ok?" },
      ],
    ],
    ["a whole-quote text stays one text segment", "> only quoted\n> lines", [{ kind: "text", text: "> only quoted\n> lines" }]],
    ["\"--\" without the space is no separator", "Hi\n--\nBob", [{ kind: "text", text: "Hi\n--\nBob" }]],
  ])("%s", (_name, text, expected) => expect(segments(text, null)).toEqual(expected));

  it("finds a text signature in the note before a forwarded message", () => {
    const text = "See below\n-- \nBob\n---------- Forwarded message ---------\nFrom: Ann\n\nHi\n-- \nAnn";
    expect(textSignature(text, "forward")).toBe("Bob");
  });
});

describe("forward chains", () => {
  const nest = (depth: number): string => {
    let text = "the original";
    for (let i = depth; i >= 1; i--) text = `note ${i}\n---------- Forwarded message ---------\nFrom: P${i}\nSubject: Fwd: level ${i}\n\n${text}`;
    return text;
  };

  it("a forward inside a forward gives two cards, the second folded", () => {
    const chain = forwardChain(nest(2), "forward", kindOf)!;
    expect(chain.note).toBe("note 1");
    expect(chain.cards.map((c) => [c.headers.from, c.text, c.folded])).toEqual([
      ["P1", "note 2", false],
      ["P2", "the original", true],
    ]);
  });

  it("stops at eight cards and leaves the ninth level as text", () => {
    const chain = forwardChain(nest(9), "forward", kindOf)!;
    expect(chain.cards).toHaveLength(8);
    expect(chain.cards[7].text).toContain("From: P9");
    expect(splitLines(chain.cards[7].text)[0]).toBe("note 9");
  });
});
