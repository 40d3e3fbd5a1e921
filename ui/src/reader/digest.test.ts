import { beforeEach, describe, expect, it } from "vitest";
import { useLanguageStore } from "../i18n/store";
import { parseDigest, senderAddress, senderName } from "./digest";
import { digestReplySeed } from "./DigestView";

const SEP = "-".repeat(30);
const CONTENTS_END = "-".repeat(70);

const DIGEST = [
  "Send list submissions to list@example.org",
  "",
  "Today's Topics:",
  "   1. Build fails (Ann)",
  "",
  CONTENTS_END,
  "",
  "Message: 1",
  "Date: Tue, 3 Mar 2026 10:00:00 +0000",
  'From: "Ann Lee" <ann@example.org>',
  "Subject: Build fails",
  "  on Debian",
  "Message-ID: <m1@example.org> trailing",
  "References: <r0@x> <r1@x>",
  "",
  "It fails.",
  "",
  "Any idea?",
  "",
  SEP,
  "",
  "Message: 2",
  "From: bob@example.org (Bob)",
  "Subject: Re: Build fails",
  "In-Reply-To: <m1@example.org>",
  "",
  "Try again.",
  ` ${SEP}`,
  "still Bob's text",
  "",
  SEP,
  "",
  "_______________________________________________",
  "List mailing list",
  "",
  "End of List Digest, Vol 3, Issue 7",
  "**********************************",
  "",
].join("\r\n");

beforeEach(() => useLanguageStore.getState().setChoice("en"));

describe("digest detection", () => {
  it.each([
    ["the end-of-digest line without asterisks after it", DIGEST.replace(/\r\n\*+\r\n$/, "\r\n")],
    ["no line of 60 to 80 hyphens", DIGEST.replace(CONTENTS_END, "-".repeat(59))],
    ["asterisks after a line that is not the end of a digest", DIGEST.replace("End of List Digest", "Thanks for reading")],
    ["no part with a From header", DIGEST.replace(/^From: /gm, "Sender: ")],
  ])("stays plain text with %s", (_n, text) => {
    expect(parseDigest(text)).toBeNull();
  });

  it("splits a digest into preamble, entries and trailer", () => {
    const d = parseDigest(DIGEST)!;
    expect(d.preamble).toBe("Send list submissions to list@example.org\n\nToday's Topics:\n   1. Build fails (Ann)");
    expect(d.entries).toEqual([
      {
        from: '"Ann Lee" <ann@example.org>',
        date: "Tue, 3 Mar 2026 10:00:00 +0000",
        subject: "Build fails on Debian",
        messageId: "<m1@example.org>",
        references: ["<r0@x>", "<r1@x>"],
        body: "It fails.\n\nAny idea?",
      },
      { from: "bob@example.org (Bob)", date: null, subject: "Re: Build fails", messageId: null, references: ["<m1@example.org>"], body: `Try again.\n${SEP}\nstill Bob's text` },
    ]);
    expect(d.trailer).toBe("_______________________________________________\nList mailing list\n\nEnd of List Digest, Vol 3, Issue 7\n**********************************");
  });

  it("moves an end-of-digest line inside an entry, and what follows, to the trailer", () => {
    const text = [CONTENTS_END, "From: a@x", "", "Hi", "End of Foo Digest", "*****"].join("\n");
    const d = parseDigest(text)!;
    expect(d.entries.map((e) => e.body)).toEqual(["Hi"]);
    expect(d.trailer).toBe("End of Foo Digest\n*****");
  });

  it.each([
    ['"Ann Lee" <ann@x.org>', "Ann Lee", "ann@x.org"],
    ["Ann Lee <ann@x.org>", "Ann Lee", "ann@x.org"],
    ["<ann@x.org>", "ann@x.org", "ann@x.org"],
    ["bob@x.org (Bob B)", "Bob B", "bob@x.org"],
    ["  Carol  ", "Carol", ""],
  ])("%j is named %j, answered at %j", (from, name, addr) => {
    expect([senderName(from), senderAddress(from)]).toEqual([name, addr]);
  });
});

describe("replying to a digest entry", () => {
  it("answers the entry's sender in its thread, quoting its body", () => {
    const [first] = parseDigest(DIGEST)!.entries;
    const seed = digestReplySeed({ ...first, references: ["<r0@x>", "<m1@example.org>", "<r1@x>"] }, (d, s) => `On ${d}, ${s} wrote:`);
    expect(seed).toMatchObject({
      subject: "Re: Build fails on Debian",
      to: "ann@example.org",
      inReplyTo: "<m1@example.org>",
      references: ["<r0@x>", "<r1@x>", "<m1@example.org>"],
    });
    expect(seed.body).toMatch(/^\n\nOn .+2026.*, Ann Lee wrote:\n> It fails.\n>\n> Any idea\?\n$/);
  });

  it("keeps an unparsable date as written and needs no Message-ID", () => {
    const seed = digestReplySeed({ from: "x", date: "sometime", subject: null, messageId: null, references: ["<a>"], body: "" }, (d, s) => `${d}|${s}`);
    expect(seed).toMatchObject({ subject: "Re: ", to: "", inReplyTo: null, references: ["<a>"], body: "\n\nsometime|x\n>\n" });
  });
});
