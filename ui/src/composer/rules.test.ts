import { describe, expect, it } from "vitest";
import { resized, dragged, initialBox, MIN_W } from "./geometry";
import {
  forwardArgument, mimeFor, newEmail, openingTo, sendBlock, sentBody, signatureBlock, withForwardBlock, withoutForwardBlock,
} from "./message";
import { removeQuote, verdictOf, coverageRecipients, type Coverage } from "./protection";
import { contactChip, matchingLists, parseEntry, pastedChips, splitRecipients } from "./recipients";

describe("recipient text", () => {
  it.each([
    ["a@x.org, b@y.org;", ["a@x.org", "b@y.org"], ""],
    ["a@x.org,", ["a@x.org"], ""],
    ["Ann <a@x.org>; bob", ["Ann <a@x.org>"], "bob"],
    ["  , ;  pen", [], "pen"],
    ["Ann <a@x.org>; c@nodot", ["Ann <a@x.org>"], "c@nodot"],
  ])("%j splits into chips %j and pending %j", (text, chips, pending) => {
    const s = splitRecipients(text);
    expect(s.chips.map((c) => c.raw)).toEqual(chips);
    expect(s.pending).toBe(pending);
  });

  it.each([
    ['"Ann Lee" <ann@x.org>', { email: "ann@x.org", name: "Ann Lee", valid: true }],
    ["ann@x.org", { email: "ann@x.org", name: null, valid: true }],
    ["ann@x.o", { email: "ann@x.o", name: null, valid: false }],
    ["ann@nodot", { email: "ann@nodot", name: null, valid: false }],
    ["a b@x.org", { email: "a b@x.org", name: null, valid: false }],
  ])("entry %s", (item, want) => {
    expect(parseEntry(item)).toMatchObject(want);
  });

  it.each([
    ["Ann <a@x.org>, Bob <b@y.org>", ["Ann <a@x.org>", "Bob <b@y.org>"]],
    ['"Lee, Ann" <a@x.org>', ["Ann <a@x.org>"]],
    ["a@x.org b@y.org", ["a@x.org", "b@y.org"]],
    ["<a@x.org>", ["a@x.org"]],
    ["a@x.org", null],
    ["plain", null],
  ])("paste %j", (text, want) => {
    expect(pastedChips(text)).toEqual(want);
  });

  it.each([
    ["a@x.org", "Ann, Lee <x>", "Ann Lee x <a@x.org>"],
    ["a@x.org", "A@X.org", "a@x.org"],
    ["a@x.org", null, "a@x.org"],
    ["a@x.org", '  "  ', "a@x.org"],
  ])("contact chip of %s named %j", (email, name, want) => {
    expect(contactChip(email, name)).toBe(want);
  });

  it("offers at most three lists, folding accents, without the chosen ones", () => {
    const lists = ["Équipe", "equipe bis", "Equipes", "Équipe 4", "Other"].map((name, i) => ({ id: String(i), name, slug: null }));
    expect(matchingLists(lists, [lists[0]], "equipe").map((l) => l.name)).toEqual(["equipe bis", "Equipes", "Équipe 4"]);
    expect(matchingLists(lists, [], "other", 3).map((l) => l.id)).toEqual(["4"]);
  });
});

describe("opening and the sent message", () => {
  it.each([
    ["a@x.org, b@y.org;", "a@x.org, b@y.org, "],
    ["a@x.org ,; ", "a@x.org, "],
    ["", ""],
    [undefined, ""],
  ])("seeded To %j opens as %j", (to, want) => {
    expect(openingTo(to)).toBe(want);
  });

  it.each([
    ["Ann\r\nCorp  ", "-- \nAnn\nCorp"],
    ["\n\n-- \n\nAnn", "-- \nAnn"],
    ["---\nAnn", "-- \nAnn"],
    ["----\nAnn", "-- \n----\nAnn"],
    ["--\n\n  \n", null],
    ["   ", null],
    [null, null],
  ])("signature %j gives block %j", (sig, want) => {
    expect(signatureBlock(sig)).toBe(want);
  });

  it.each([
    ["Hello  \n\n", "Ann", true, "Hello\n\n-- \nAnn"],
    ["", "Ann", true, "-- \nAnn"],
    ["Hello  ", "Ann", false, "Hello  "],
    ["Hello  ", "--\n", true, "Hello  "],
  ])("body %j with signature %j (on: %s)", (body, signature, on, want) => {
    expect(sentBody({ body, signature, signatureOn: on })).toBe(want);
  });

  it("builds every field of the outgoing message", () => {
    const email = newEmail(
      {
        to: "Ann <a@x.org>; b@y.org, ",
        cc: " c@z.org ",
        bcc: "",
        subject: " Re: plans ",
        body: "Hi",
        attachments: [{ name: "a.pdf", mime: "application/pdf", path: "/tmp/a.pdf", size: 0 }],
        signature: null,
        signatureOn: true,
        receipt: true,
        dsn: false,
        delivery: true,
      },
      { inReplyTo: "<m@x>", references: ["<r@x>"] },
    );
    expect(email).toEqual({
      to: ["Ann <a@x.org>", "b@y.org"],
      cc: ["c@z.org"],
      bcc: [],
      subject: " Re: plans ",
      bodyText: "Hi",
      bodyHtml: null,
      attachments: [{ name: "a.pdf", mime: "application/pdf", path: "/tmp/a.pdf" }],
      inReplyTo: "<m@x>",
      references: ["<r@x>"],
      requestReadReceipt: true,
      // Asked for, but the server does not announce DSN.
      requestDeliveryNotification: false,
    });
    expect(newEmail({ ...emptyDraft, to: "a@x.org" }, null)).toMatchObject({ inReplyTo: null, references: [] });
  });

  it.each([
    ["Report.PDF", "application/pdf"],
    ["x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
    ["photo.JPEG", "image/jpeg"],
    ["archive.tar.gz", "application/octet-stream"],
    ["noext", "application/octet-stream"],
  ])("%s is sent as %s", (name, mime) => {
    expect(mimeFor(name)).toBe(mime);
  });
});

const emptyDraft = {
  to: "", cc: "", bcc: "", subject: "", body: "", attachments: [], signature: null, signatureOn: true, receipt: false, dsn: false, delivery: false,
};

describe("forward controls", () => {
  const block = "\n\n---------- Forwarded message ----------\nFrom: a\n\nold text\n";
  it("switching to an attachment removes the last copy of the block, switching back appends it", () => {
    const body = `My note${block}`;
    const attached = withoutForwardBlock(body, block);
    expect(attached).toBe("My note");
    expect(withForwardBlock(`${attached}  \n`, block)).toBe(body);
    expect(withoutForwardBlock("edited away", block)).toBe("edited away");
    expect(withForwardBlock(body, block)).toBe(body);
  });

  it.each([
    [{ asAttachment: true, attachmentCount: 0 }, true],
    [{ asAttachment: false, attachmentCount: 2 }, false],
    [{ asAttachment: false, attachmentCount: 0 }, undefined],
  ])("forward %j is sent with asAttachment %s", (f, want) => {
    const arg = forwardArgument({ accountId: "a", folder: "INBOX", uid: 3, inlineBlock: "x", ...f });
    expect(arg?.asAttachment).toBe(want);
    if (arg) expect(Object.keys(arg).sort()).toEqual(["accountId", "asAttachment", "folder", "uid"]);
  });
});

describe("when sending is allowed", () => {
  const base = { sending: false, warning: false, listSelected: false, to: "", cc: "", bcc: "", subject: "", attachments: 0 };
  it.each([
    [{ to: "a@x.org" }, null],
    [{ cc: "a@x.org" }, "noRecipient"],
    [{ to: " , ; " }, "noRecipient"],
    [{ to: "a@x.org", sending: true }, "sending"],
    [{ to: "a@x.org", warning: true }, "warning"],
    [{ listSelected: true, subject: "News" }, null],
    [{ listSelected: true, subject: "  " }, "subject"],
    [{ listSelected: true, subject: "News", to: "a@x.org, " }, "alone"],
    [{ listSelected: true, subject: "News", bcc: "b@x.org" }, "alone"],
    [{ listSelected: true, subject: "News", attachments: 1 }, "attachments"],
  ])("%j → %s", (over, want) => {
    expect(sendBlock({ ...base, ...over })).toBe(want);
  });
});

describe("reply protection", () => {
  const cov = (smime: [boolean, string[], boolean], openpgp: [boolean, string[], boolean]): Coverage => ({
    smime: { available: smime[0], missing: smime[1], ownKey: smime[2] },
    openpgp: { available: openpgp[0], missing: openpgp[1], ownKey: openpgp[2] },
  });
  it.each([
    ["no answer yet", undefined, 1, { kind: "checking" }],
    ["lookup failed", null, 1, { kind: "warn", unavailable: true, missing: [] }],
    ["nothing available", cov([false, [], false], [false, [], false]), 1, { kind: "warn", unavailable: true, missing: [] }],
    ["both usable, OpenPGP has the own key", cov([true, [], false], [true, [], true]), 1, { kind: "encrypt", scheme: "openpgp", selfUnreadable: false }],
    ["both usable, no own key", cov([true, [], false], [true, [], false]), 1, { kind: "encrypt", scheme: "smime", selfUnreadable: true }],
    ["S/MIME misses one", cov([true, ["b@y"], true], [false, [], false]), 2, { kind: "warn", unavailable: false, missing: ["b@y"] }],
    ["fewest missing wins", cov([true, ["a@x", "b@y"], true], [true, ["b@y"], true]), 2, { kind: "warn", unavailable: false, missing: ["b@y"] }],
    ["tie goes to S/MIME", cov([true, ["a@x"], true], [true, ["b@y"], true]), 2, { kind: "warn", unavailable: false, missing: ["a@x"] }],
    ["no recipients yet", cov([true, [], true], [false, [], false]), 0, { kind: "warn", unavailable: false, missing: [] }],
  ])("%s", (_name, coverage, recipients, want) => {
    expect(verdictOf(coverage as Coverage | null | undefined, recipients)).toEqual(want);
  });

  it("normalises the recipients of all rows", () => {
    expect(coverageRecipients(["Ann <Ann@X.org>, b@y.org", "ann@x.org; nobody", "B@Y.ORG"])).toEqual(["ann@x.org", "b@y.org"]);
  });

  const quote = "On Monday, Ann wrote:\n> The budget is 4200 euros.\n> See you\n> ok";
  it.each([
    ["untouched quote", `Thanks!\n\n${quote}\n`, "Thanks!"],
    ["quote re-indented: quoted lines and their attribution go", `Thanks!\n\nOn Monday, Ann wrote:\n>  The budget is 4200 euros.\n>  See you\n\n\n\nBye`, "Thanks!\n\nBye"],
  ])("%s is removed", (_n, body, want) => {
    expect(removeQuote(body, quote)).toBe(want);
  });

  it.each([
    ["a significant line copied out of the quote", `Thanks!\nThe budget is 4200 euros.\n\n${quote.replace("See you", "See u")}`],
  ])("refused: %s", (_n, body) => {
    expect(removeQuote(body, quote)).toBeNull();
  });

  it("a short quoted line counts only when it stands alone on a line", () => {
    const short = "Ann wrote:\n> Merci\n> The budget is 4200 euros.";
    expect(removeQuote("Merci\n\nAnn wrote:\n> The budget is 4200 euros.", short)).toBeNull();
    expect(removeQuote("Merci beaucoup!\n\nAnn wrote:\n> The budget is 4200 euros.", short)).toBe("Merci beaucoup!");
  });
});

describe("window geometry", () => {
  const v = { width: 1280, height: 800 };
  it("opens at the bottom right, never closer than 24 px to the top left", () => {
    expect(initialBox(v)).toEqual({ x: 528, y: 208, w: 720, h: 560 });
    expect(initialBox({ width: 600, height: 500 })).toMatchObject({ x: 24, y: 24 });
  });

  it("resizing from the left edge below the minimum holds the right edge", () => {
    const start = { x: 500, y: 100, w: 500, h: 400 };
    const r = resized(start, "w", 200, 0, v);
    expect(r.w).toBe(MIN_W);
    expect(r.x + r.w).toBe(1000);
    const top = resized(start, "nw", 0, 300, v);
    expect(top.h).toBe(320);
    expect(top.y + top.h).toBe(500);
  });

  it("resizing past the viewport is clipped, dragging keeps a grip inside", () => {
    expect(resized({ x: 1000, y: 500, w: 420, h: 320 }, "se", 500, 500, v)).toEqual({ x: 1000, y: 500, w: 280, h: 300 });
    expect(resized({ x: 10, y: 10, w: 500, h: 400 }, "nw", -50, -50, v)).toEqual({ x: 0, y: 0, w: 510, h: 410 });
    expect(dragged({ x: 100, y: 100, w: 720, h: 560 }, 5000, -500, v)).toMatchObject({ x: 1200, y: 0 });
  });
});
