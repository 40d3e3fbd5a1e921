import { describe, expect, it } from "vitest";
import { enclosedItems, inspectsAutomatically, visibleAttachments, type Attachment, type AttachedMessage } from "./attachments";

const file = (name: string, more: Partial<Attachment> = {}): Attachment => ({ name, mime: "application/octet-stream", size: 10, ...more });

describe("listed attachments", () => {
  const logo = file("logo.png", { mime: "image/png", contentId: "<Logo@Corp>" });
  it.each([
    ["an image the HTML draws by cid is left out", '<img src="cid:logo@corp">', false, ["a.pdf", "invite.ics"]],
    ["the reference is matched case and brackets aside, URI-decoded", "<img src='CID:%3Clogo%40corp%3E'>", false, ["a.pdf", "invite.ics"]],
    ["the same image unreferenced is listed", "<p>no image</p>", false, ["a.pdf", "logo.png", "invite.ics"]],
    ["a text body references nothing", null, false, ["a.pdf", "logo.png", "invite.ics"]],
    ["the invitation's own file is left out when a card shows it", null, true, ["a.pdf", "logo.png"]],
  ])("%s", (_n, html, calendar, names) => {
    const m = { bodyHtml: html, calendar: calendar ? { method: "REQUEST" } : undefined, attachments: [file("a.pdf"), logo, file("invite.ics", { mime: "text/calendar" })] };
    expect(visibleAttachments(m).map((i) => i.attachment.name)).toEqual(names);
  });

  it("keeps each attachment's index in the message for fetching it", () => {
    const m = { bodyHtml: '<img src="cid:x">', attachments: [file("x.png", { contentId: "x" }), file("b.pdf")] };
    expect(visibleAttachments(m).map((i) => i.index)).toEqual([1]);
  });

  it.each([
    [7 * 1024 * 1024, false, true],
    [8 * 1024 * 1024, false, true],
    [9 * 1024 * 1024, false, false],
    [9 * 1024 * 1024, true, true],
  ])("a %d-byte package (content included: %s) is inspected on sight: %s", (size, included, auto) => {
    expect(inspectsAutomatically(file("p.vltr", { size, contentBase64: included ? "AA==" : null }))).toBe(auto);
  });
});

describe("enclosed messages", () => {
  const chain = (depth: number): AttachedMessage => ({
    subject: `level ${depth}`,
    bodyText: "",
    attachments: depth < 10 ? [file(`f${depth}.txt`), { ...file("inner.eml", { mime: "message/rfc822" }), message: chain(depth + 1) }] : [],
  });

  it("nests at most eight levels, folding all but the first", () => {
    const levels: { subject: string; folded: boolean }[] = [];
    let items = enclosedItems([{ ...file("m.eml"), message: chain(1) }]);
    while (items.length > 0) {
      levels.push({ subject: items[0].message.subject ?? "", folded: items[0].folded });
      items = items[0].inner;
    }
    expect(levels.map((l) => l.subject)).toEqual(["level 1", "level 2", "level 3", "level 4", "level 5", "level 6", "level 7", "level 8"]);
    expect(levels.map((l) => l.folded)).toEqual([false, true, true, true, true, true, true, true]);
  });

  it("gives each enclosed message its own files, without messages or images its body draws", () => {
    const inner: AttachedMessage = {
      bodyHtml: '<img src="cid:pic">',
      attachments: [file("pic.png", { contentId: "<pic>" }), file("notes.txt"), { ...file("deeper.eml"), message: { subject: "deeper" } }],
    };
    const [item] = enclosedItems([file("outer.pdf"), { ...file("fwd.eml"), message: inner }]);
    expect(item.index).toBe(1);
    expect(item.files.map((f) => f.name)).toEqual(["notes.txt"]);
    expect(item.inner.map((i) => i.message.subject)).toEqual(["deeper"]);
  });
});
