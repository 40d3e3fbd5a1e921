import { describe, expect, it } from "vitest";
import { guessLanguage, languageCode, replyLanguage } from "./replyLanguage";
import { forwardSeed, replySeed } from "./composeSeeds";
import { withoutForwardBlock } from "../composer/message";
import { attributionDate, emlName, forwardBlock, normaliseSelection, replyQuote } from "./replyQuote";
import {
  quickReplyPlan,
  registrableDomain,
  replyAllTargets,
  replyAuthorTargets,
  replyElsewhere,
  replyListTargets,
  replyTargets,
  showsReplyElsewhere,
  type ReplySource,
} from "./replyTargets";

const me = "me@home.org";

describe("reply targets", () => {
  const listMail: ReplySource = {
    from: { addr: "ann@corp.com" },
    to: [{ addr: "dev@lists.org" }, { addr: "ME@home.org" }],
    meta: { replyTo: [{ addr: "dev@lists.org" }], list: { post: "dev@lists.org" } },
  };

  it("a list whose Reply-To is the list: Reply goes to the list, Reply to author to the sender", () => {
    expect(replyTargets(listMail, [me])).toEqual(["dev@lists.org"]);
    expect(replyAuthorTargets(listMail, [me])).toEqual(["ann@corp.com"]);
    expect(replyListTargets(listMail)).toEqual(["dev@lists.org"]);
    expect(replyAllTargets(listMail, [me])).toEqual(["dev@lists.org"]);
  });

  it("Mail-Followup-To alone receives Reply all, without the own address", () => {
    const m: ReplySource = {
      from: { addr: "ann@corp.com" },
      cc: [{ addr: "bob@corp.com" }],
      meta: { followupTo: [{ addr: "team@corp.com" }, { addr: "me@home.org" }, { addr: " team@CORP.com " }] },
    };
    expect(replyAllTargets(m, [me])).toEqual(["team@corp.com"]);
  });

  it("Mail-Reply-To wins over Reply-To and the sender", () => {
    const m: ReplySource = { from: { addr: "a@x.org" }, meta: { mailReplyTo: [{ addr: "b@x.org" }], replyTo: [{ addr: "c@x.org" }] } };
    expect(replyTargets(m, [])).toEqual(["b@x.org"]);
    expect(replyAuthorTargets(m, [])).toEqual(["b@x.org"]);
  });

  it.each([
    ["ann@mail.shop.co.uk", "shop.co.uk"],
    ["ann@shop.co.uk.", "shop.co.uk"],
    ["ann@a.b.example.com", "example.com"],
    ["ann@example.com", "example.com"],
    ["ann@localhost", "localhost"],
    ["ann@x.y.de", "y.de"],
  ])("registrable domain of %s is %s", (addr, domain) => expect(registrableDomain(addr)).toBe(domain));

  it("warns only when the Reply-To leaves the sender's registrable domain", () => {
    const same: ReplySource = { from: { addr: "ann@mail.shop.co.uk" }, meta: { replyTo: [{ addr: "sales@shop.co.uk" }] } };
    expect(replyElsewhere(same, replyTargets(same, [me]))).toBeNull();
    const other: ReplySource = { from: { addr: "ann@bank.de" }, meta: { replyTo: [{ addr: "Refund@Elsewhere.ru" }] } };
    const record = replyElsewhere(other, replyTargets(other, [me]));
    expect(record).toEqual({ replyTo: "Refund@Elsewhere.ru", from: "ann@bank.de" });
    expect(showsReplyElsewhere("x@y.z; refund@elsewhere.ru", record)).toBe(true);
    expect(showsReplyElsewhere("x@y.z", record)).toBe(false);
    expect(quickReplyPlan(other, me)).toMatchObject({ to: ["Refund@Elsewhere.ru"], oneClick: false });
    expect(quickReplyPlan(same, me)).toMatchObject({ oneClick: true, subject: "Re: " });
  });

  it("no quick reply when only the own address would receive it; a forged sender needs review", () => {
    expect(quickReplyPlan({ from: { addr: me } }, me)).toBeNull();
    expect(quickReplyPlan({ from: { addr: "a@x.org" }, meta: { auth: { dmarc: "fail" } } }, me)?.oneClick).toBe(false);
  });
});

describe("reply language", () => {
  it.each([
    ["pt-BR", "pt"],
    ["nb", "no"],
    ["nn-NO", "no"],
    ["iw", "he"],
    ["de_CH, en", "de"],
    ["x-klingon", null],
    ["", null],
  ])("declared %j is %s", (value, code) => expect(languageCode(value)).toBe(code));

  it("a declared language wins over the text", () => {
    expect(replyLanguage({ meta: { language: "pt-BR" } }, "Thanks, this is the text and it is fine", "fr")).toBe("pt");
    expect(replyLanguage({ meta: { language: "nb" } }, "", "fr")).toBe("no");
  });

  it("an attribution line already in the text gives its language; an ambiguous one moves on to the guess", () => {
    expect(replyLanguage({}, "Ok\n\nAm Montag schrieb Ann:\n> Hallo", "en")).toBe("de");
    const ambiguous = "Merci pour le message, je suis avec vous et nous sommes là\nDen 3 mar skrev Ann:\n> Hej";
    expect(replyLanguage({}, ambiguous, "en")).toBe("fr");
  });

  it.each([
    ["Привет, как дела? Всё хорошо, спасибо. Мы ждём вас завтра в офисе, будет ещё", "ru"],
    ["Привіт, як справи? Дякую за лист, ми чекаємо на вас у четвер. Є питання, її немає", null],
    ["こんにちは、お元気ですか。明日の会議について", "ja"],
    ["안녕하세요 내일 회의에 대해 말씀드립니다", "ko"],
    ["Hello", null],
    ["Thanks for the note, please send the file and it will be fine", "en"],
    ["Hallo, ich bin nicht sicher, bitte sag mir danke", "de"],
  ])("guesses %j as %s", (text, lang) => expect(guessLanguage(text)).toBe(lang));

  it("a one-word or Ukrainian text falls back to the UI language", () => {
    expect(replyLanguage({}, "Thanks", "fr")).toBe("fr");
    expect(replyLanguage({}, "Привіт, як справи? Дякую за лист, ми чекаємо на вас. Є її", "de")).toBe("de");
    expect(replyLanguage({}, "Thanks", "xx")).toBe("en");
  });
});

describe("reply quote and forward block", () => {
  const base = {
    plainText: "Hello\n\n> older\nBye",
    lang: "en" as const,
    date: Date.UTC(2024, 2, 3, 10, 0) / 1000,
    from: { name: "Ann Lee", addr: "ann@x.org" },
    theSender: "the sender",
  };

  it("top layout: two blank lines first, the caret at the start", () => {
    const q = replyQuote({ ...base, position: "top" });
    const attribution = `On ${attributionDate(base.date, "en")}, Ann Lee <ann@x.org> wrote:`;
    expect(q).toEqual({ body: `\n\n${attribution}\n> Hello\n>\n>> older\n> Bye\n`, caret: 0 });
  });

  it("bottom layout with a selection: only the selection, the caret at the end", () => {
    const q = replyQuote({ ...base, lang: "de", position: "bottom", selection: "\r\n   first\u00a0line  \r\n     second\r\n\r\n\r\n\r\n   third\r\n" });
    expect(q.body).toBe(`Am ${attributionDate(base.date, "de")} schrieb Ann Lee <ann@x.org>:\n> first line\n>   second\n>\n> third\n\n`);
    expect(q.caret).toBe(q.body.length);
  });

  it("names the sender by address alone or by the fallback text", () => {
    expect(replyQuote({ ...base, from: { addr: "a@x.org" }, position: "top" }).body).toContain(", a@x.org wrote:");
    expect(replyQuote({ ...base, from: null, position: "top" }).body).toContain(", the sender wrote:");
  });

  it.each([
    // The interface's three languages by their locale tags (British English), Norwegian through nb.
    ["en", "en-GB"],
    ["fr", "fr-FR"],
    ["de", "de-DE"],
    ["no", "nb"],
    ["es", "es"],
  ] as const)("formats the date for %s in the locale %s", (lang, tag) => {
    const expected = new Intl.DateTimeFormat(tag, { dateStyle: "medium", timeStyle: "short" }).format(new Date(base.date * 1000));
    expect(attributionDate(base.date, lang)).toBe(expected);
  });

  it("writes the English attribution's time on the 24-hour clock", () => {
    expect(attributionDate(base.date, "en")).not.toMatch(/AM|PM/);
  });

  it("normalises a selection", () => {
    expect(normaliseSelection("\n\n  a  \n    b\n\n\n\n  c\n\n")).toBe("a\n  b\n\nc");
  });

  it("builds the forward block", () => {
    const block = forwardBlock({
      from: { name: "Ann", addr: "ann@x.org" },
      to: [{ name: "Bob", addr: "bob@x.org" }, { addr: "carol@x.org" }],
      subject: "Plans",
      dateText: "3 March 2024, 10:00",
      plainText: "Hi",
      theSender: "the sender",
      labels: { header: "---------- Forwarded message ----------", from: "From:", date: "Date:", subject: "Subject:", to: "To:" },
    });
    expect(block).toBe(
      "\n\n---------- Forwarded message ----------\nFrom: Ann <ann@x.org>\nDate: 3 March 2024, 10:00\nSubject: Plans\nTo: Bob <bob@x.org>, carol@x.org\n\nHi\n",
    );
  });

  it("quotes and forwards a body with CRLF line ends as LF lines", () => {
    const m = { uid: 7, from: base.from, subject: "Plans", date: base.date, bodyText: "Hallo,\r\n\r\nbis Freitag.\r\n" };
    const context = { accountId: "a", folder: "INBOX", uiLanguage: "en", replyPosition: "top" as const, forwardAsAttachment: false };
    const attribution = `On ${attributionDate(base.date, "en")}, Ann Lee <ann@x.org> wrote:`;
    expect(replySeed(m, ["ann@x.org"], context).body).toBe(`\n\n${attribution}\n> Hallo,\n>\n> bis Freitag.\n`);
    // The body field gives its text back with LF: the block must still be found there.
    const seed = forwardSeed(m, context) as { body: string; forward: { inlineBlock: string } };
    const edited = `Note first.${seed.body}`.replace(/\r\n?/g, "\n");
    expect(withoutForwardBlock(edited, seed.forward.inlineBlock)).toBe("Note first.");
  });

  it.each([
    ['Re: a/b\\c:d*e?f"g<h>i|j\tk', "Re a b c d e f g h i j k.eml"],
    ["", "message.eml"],
    ["  ?? ", "message.eml"],
    ["x".repeat(100), `${"x".repeat(80)}.eml`],
  ])("emlName of %j", (subject, name) => expect(emlName(subject)).toBe(name));
});
