import { afterEach, describe, expect, it, vi } from "vitest";
import { useLanguageStore } from "../i18n/store";
import { useToastStore } from "../stores/toasts";
import { badgeColours, badgeInitials, contrast, personColour, personInitials, unifiedAccountColour, AVATAR_COLOURS } from "./badges";
import { delayedActionWithUndo } from "./delayedAction";
import { deliveryReason, deliverySummary, readSummary } from "./delivery";
import { dmarcFailed, expiredGroups, isExpired, shownPriority, shownSender } from "./messageMeta";
import { safeAddress } from "./safeAddress";
import { senderTime, senderTimeText } from "./senderTime";
import { displaySubject, replySubject, subjectParts } from "./subject";
import { untilDate } from "./untilDate";

describe("subject parts", () => {
  it.each([
    ["Re: Fwd: [List] Re: Hello", { base: "Hello", kind: "reply", tag: "[List]" }],
    ["AW: Termin", { base: "Termin", kind: "reply", tag: null }],
    ["回复：会议", { base: "会议", kind: "reply", tag: null }],
    ["[dev] Fwd: patch", { base: "patch", kind: "forward", tag: "[dev]" }],
    ["[dev] patch", { base: "[dev] patch", kind: null, tag: null }],
    ["note: buy milk", { base: "note: buy milk", kind: null, tag: null }],
    ["re: lower case reply", { base: "lower case reply", kind: "reply", tag: null }],
    ["Re[2]: counted", { base: "counted", kind: "reply", tag: null }],
    ["RE ^3 : caret counter", { base: "caret counter", kind: "reply", tag: null }],
    ["I: inoltro", { base: "inoltro", kind: "forward", tag: null }],
    ["Meeting notes (fwd)", { base: "Meeting notes", kind: "forward", tag: null }],
    ["TR: Re: both", { base: "both", kind: "forward", tag: null }],
    ["", { base: "", kind: null, tag: null }],
  ])("%s", (subject, parts) => {
    expect(subjectParts(subject)).toEqual(parts);
  });

  it("builds display and reply subjects", () => {
    expect(displaySubject("Re: [List] Re: Hi")).toEqual({ text: "[List] Hi", kind: "reply" });
    expect(replySubject("AW: Termin", "reply")).toBe("Re: Termin");
    expect(replySubject("Hello", "forward")).toBe("Fwd: Hello");
  });
});

describe("safe addresses", () => {
  it.each([
    ["plain ASCII stays", "jane@example.com", "jane@example.com", false],
    ["no domain", "jane", "jane", false],
    ["Cyrillic look-alike under .com", "pay@аррӏе.com", "pay@xn--80ak6aa92e.com", true],
    ["its xn-- form is caught too", "pay@xn--80ak6aa92e.com", "pay@xn--80ak6aa92e.com", true],
    ["zero-width space", "a@exa\u200bmple.com", "a@exa\ufffdmple.com", true],
    ["Japanese label mixing Han, Hiragana and Latin", "a@日本のabc.jp", "a@日本のabc.jp", false],
    ["mixed Latin and Cyrillic label", "a@pаypal.com", "a@xn--pypal-4ve.com", true],
    ["sound IDN shown in Unicode", "a@xn--bcher-kva.de", "a@bücher.de", false],
    ["trailing dot and blanks trimmed", "a@ example.org.\u00a0", "a@example.org", false],
  ])("%s", (_n, input, addr, suspicious) => {
    expect(safeAddress(input)).toEqual({ addr, suspicious });
  });
});

describe("sender time", () => {
  const t = Date.UTC(2024, 0, 15, 9, 5) / 1000;
  it.each([
    [330, 0, { hour: 14, minute: 35, utc: "UTC+5:30" }, "2:35 PM for the sender (UTC+5:30)"],
    [-300, 60, { hour: 4, minute: 5, utc: "UTC\u22125" }, "4:05 AM for the sender (UTC\u22125)"],
    [0, 60, { hour: 9, minute: 5, utc: "UTC" }, "9:05 AM for the sender (UTC)"],
  ])("offset %s", (offset, local, expected, text) => {
    const st = senderTime(t, offset, local)!;
    expect(st).toEqual(expected);
    expect(senderTimeText(st)).toBe(text);
  });
  it("is shown only when both offsets are known and differ", () => {
    expect(senderTime(t, 60, 60)).toBeNull();
    expect(senderTime(t, null, 60)).toBeNull();
    expect(senderTime(0, 60, 0)).toBeNull();
    expect(senderTimeText({ hour: 0, minute: 0, utc: "UTC" })).toBe("12:00 AM for the sender (UTC)");
  });
  it.each([
    ["fr", { hour: 14, minute: 35, utc: "UTC+5:30" }, "14 h 35 chez l'expéditeur (UTC+5:30)"],
    ["fr", { hour: 4, minute: 5, utc: "UTC\u22125" }, "4 h 05 du matin chez l'expéditeur (UTC\u22125)"],
    ["fr", { hour: 0, minute: 0, utc: "UTC" }, "0 h 00 du matin chez l'expéditeur (UTC)"],
    ["de", { hour: 14, minute: 35, utc: "UTC+5:30" }, "14:35 Uhr beim Absender (UTC+5:30)"],
    ["de", { hour: 12, minute: 0, utc: "UTC" }, "12:00 Uhr beim Absender (UTC)"],
  ])("reads the 24-hour clock in %s: %s", (lang, time, text) => {
    useLanguageStore.getState().setChoice(lang as "fr" | "de");
    try {
      expect(senderTimeText(time)).toBe(text);
    } finally {
      useLanguageStore.getState().setChoice("en");
    }
  });
});

describe("message metadata", () => {
  it("shows the sender's domain, DMARC, expiry and priority by their rules", () => {
    expect(shownSender("a@xn--bcher-kva.de", { fromDomain: { shown: "bücher.de" } })).toBe("a@bücher.de");
    expect(shownSender("a@b.de", null)).toBe("a@b.de");
    expect(dmarcFailed({ auth: { dmarc: "fail" } })).toBe(true);
    expect(dmarcFailed({ auth: { dmarc: "pass" } })).toBe(false);
    expect([isExpired(100, 100), isExpired(101, 100), isExpired(null, 100)]).toEqual([true, false, false]);
    expect(
      expiredGroups(
        [
          { accountId: "a", folder: "INBOX", expires: 5, uid: 1 },
          { accountId: "b", folder: "INBOX", expires: 5, uid: 2 },
          { accountId: "a", folder: "INBOX", expires: 50, uid: 3 },
          { accountId: "a", folder: "INBOX", expires: 6, uid: 4 },
        ],
        10,
      ).map((g) => [g.accountId, g.items.map((i) => i.uid)]),
    ).toEqual([["a", [1, 4]], ["b", [2]]]);
    expect([shownPriority("high", "primary"), shownPriority("high", "promotions")]).toEqual(["high", null]);
  });
});

describe("delivery and read summaries", () => {
  it.each([
    ["5.1.1", "unknownAddress"],
    ["4.4.7", "unreachable"],
    ["5.7.26", "unauthenticated"],
    ["5.7.1", "refused"],
    ["4.2.2", "mailboxFull"],
    ["4.9.9", "temporary"],
    ["5.3.4", "tooBig"],
    ["", "failed"],
  ])("%s reads %s", (status, reason) => {
    expect(deliveryReason(status)).toBe(reason);
  });

  it("sums deliveries: failures first, then delays, deliveries and relays", () => {
    const failed = deliverySummary([
      { recipient: "a@x", action: "failed", status: "5.1.1" },
      { recipient: "b@x", action: "delayed", status: "4.4.7" },
    ])!;
    expect(failed).toMatchObject({ label: "Not delivered to a@x", tone: "failed", failed: ["a@x"] });
    expect(failed.detail).toEqual(["a@x: address does not exist", "b@x: recipient's server unreachable, retrying"]);
    expect(deliverySummary([{ recipient: "a", action: "failed" }, { recipient: "b", action: "failed" }])!.label).toBe("Not delivered (2)");
    expect(deliverySummary([{ recipient: "a", action: "delivered", at: 1 }, { recipient: "b", action: "delayed" }])!.label).toBe("Pending");
    expect(deliverySummary([{ recipient: "a", action: "expanded", at: 1 }])!.tone).toBe("delivered");
    expect(deliverySummary([{ recipient: "a", action: "relayed", at: 1 }])!.detail[0]).toMatch(/^Relayed for a on .*, delivery not confirmed$/);
    expect(deliverySummary([])).toBeNull();
  });

  it("sums reads: read, deleted unread, requested, or nothing", () => {
    const base = { messageId: "m", recipients: ["a", "b"], requested: true, deliveries: [] };
    expect(readSummary({ ...base, reads: [{ recipient: "a", at: 1 }] })).toMatchObject({ label: "Read 1/2", tone: "read" });
    expect(readSummary({ ...base, recipients: ["a"], reads: [{ recipient: "a", at: 1 }] })!.label).toBe("Read");
    expect(readSummary({ ...base, reads: [{ recipient: "a", at: 1, disposition: "deleted" }] })).toMatchObject({ label: "Deleted unread", tone: "deleted" });
    expect(readSummary({ ...base, reads: [] })).toMatchObject({ label: "Receipt requested", tone: "waiting" });
    expect(readSummary({ ...base, requested: false, reads: [] })).toBeNull();
  });
});

describe("until dates", () => {
  it.each([
    ["Je suis absent jusqu'au lundi 12/05, merci.", "12/05"],
    ["Absent jusqu’à 3.6.2025.", "3.6.2025"],
    ["Out of office until the 4/7/25", "4/7/25"],
    ["Ich bin bis zum Montag, 24.12. nicht da", "24.12"],
    ["fuera hasta el 1-2-2026", "1-2-2026"],
    ["until 32/05", null],
    ["until 12/13", null],
    ["until 12/05/2025/7", null],
    ["Il fait beau 12/05", null],
    ["nothing here", null],
  ])("%s", (text, date) => {
    expect(untilDate(text)).toBe(date);
  });
});

describe("avatars and badges", () => {
  it("derives initials and colours", () => {
    expect(personInitials("Jean-Luc de la Tour", "x@y")).toBe("JT");
    expect(personInitials("(Ann)", "x@y")).toBe("A");
    expect(personInitials("", "zoe@y")).toBe("Z");
    expect(personInitials(null, "")).toBe("?");
    expect(AVATAR_COLOURS).toContain(personColour("a@b.c", null));
    expect(personColour("a@b.c", "Other")).toBe(personColour("a@b.c", null));
    expect(badgeInitials("Work Mail", "a@b")).toBe("WM");
    expect(badgeInitials("Work", "a@b")).toBe("WO");
    expect(badgeInitials("", "jane@corp.example")).toBe("JC");
    expect(unifiedAccountColour({ color: "#123456", email: "a" })).toBe("#123456");
    expect(unifiedAccountColour({ email: "a@b.c" })).toMatch(/^#[0-9A-F]{6}$/);
  });

  it.each([
    ["dark blue keeps white text", "#1668c9", "#1668c9", "#ffffff"],
    ["no colour falls back", "red", "#1668c9", "#ffffff"],
    ["light yellow takes dark text", "#ffeb3b", "#ffeb3b", "#0a1f3d"],
  ])("%s", (_n, colour, background, text) => {
    expect(badgeColours(colour)).toEqual({ background, text });
  });

  it("darkens a middle colour until white text reads on it", () => {
    const { background, text } = badgeColours("#808080");
    expect(text).toBe("#ffffff");
    const rgb = [1, 3, 5].map((i) => parseInt(background.slice(i, i + 2), 16)) as [number, number, number];
    expect(contrast([255, 255, 255], rgb)).toBeGreaterThanOrEqual(4.5);
    expect(background).not.toBe("#808080");
  });
});

describe("delayed action with undo", () => {
  afterEach(() => vi.useRealTimers());
  it("runs after five seconds unless undone, and reports the outcome", async () => {
    vi.useFakeTimers();
    useToastStore.setState({ toasts: [] });
    const texts = () => useToastStore.getState().toasts.map((t) => t.text);
    const run = vi.fn().mockResolvedValue(undefined);
    delayedActionWithUndo({ pending: "Sending…", done: "Sent.", failed: "Not sent", run });
    expect(useToastStore.getState().toasts[0]).toMatchObject({ text: "Sending…", action: { label: "Undo" }, countdownMs: 5000 });
    await vi.advanceTimersByTimeAsync(4999);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(texts()).toEqual(["Sent."]);

    const failing = vi.fn().mockRejectedValue("SMTP down");
    const onAbort = vi.fn();
    delayedActionWithUndo({ pending: "p", done: "d", failed: "Not sent", run: failing, onAbort });
    await vi.advanceTimersByTimeAsync(5000);
    expect(onAbort).toHaveBeenCalledTimes(1);
    expect(texts()).toContain("Not sent: SMTP down");

    const never = vi.fn().mockResolvedValue(undefined);
    const undo = delayedActionWithUndo({ pending: "p2", done: "d2", failed: "f", run: never, onAbort });
    undo();
    expect(texts()).toContain("Sending cancelled.");
    await vi.advanceTimersByTimeAsync(6000);
    expect(never).not.toHaveBeenCalled();
    expect(onAbort).toHaveBeenCalledTimes(2);
  });
});
