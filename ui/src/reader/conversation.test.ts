import { describe, expect, it } from "vitest";
import { bubbleId, buildBubbles, foldBubbles, isOpen, signatureFolds, stepTarget, type ThreadRow } from "./conversationModel";
import { navigatorTitle } from "./ThreadNavigator";

const FOLDERS = [
  { name: "INBOX", displayName: "INBOX", role: "inbox", unread: 0 },
  { name: "Sent", displayName: "Sent", role: "sent", unread: 0 },
  { name: "Drafts", displayName: "Drafts", role: "drafts", unread: 0 },
];
const row = (uid: number, more: Partial<ThreadRow> = {}): ThreadRow => ({ uid, folder: "INBOX", messageId: `<m${uid}@x>`, fromAddr: "ann@x.org", seen: true, ...more });
const none = { opened: new Set<string>(), closed: new Set<string>() };

/** The folded layout as text: bubble numbers, and "[n]" for a fold. */
function layout(count: number, unread: number[]): string {
  const rows = Array.from({ length: count }, (_, i) => row(i + 1, { seen: !unread.includes(i + 1) }));
  const { bubbles } = buildBubbles(rows, { open: { folder: "INBOX", uid: count }, earlier: 0, ownAddresses: [], folders: FOLDERS });
  return foldBubbles(bubbles, (b) => isOpen(b, none), false)
    .map((i) => (i.kind === "fold" ? `[${i.count}]` : String(i.bubble.message.uid)))
    .join(" ");
}

describe("folding read runs", () => {
  it.each([
    ["20 messages, the third unread: one fold of the 4th to the 17th", 20, [3], "1 2 3 [14] 18 19 20"],
    ["12 messages, the third unread: the fold holds the 4th to the 9th", 12, [3], "1 2 3 [6] 10 11 12"],
    ["a run of 5 closed between two open stays unfolded", 8, [2], "1 2 3 4 5 6 7 8"],
    ["a run of 7 before the first open keeps its first and its last two", 8, [], "1 [4] 6 7 8"],
    ["a run of 6 before the first open would hide only 3: unfolded", 8, [7], "1 2 3 4 5 6 7 8"],
  ])("%s", (_n, count, unread, expected) => {
    expect(layout(count, unread)).toBe(expected);
  });

  it("never folds the closed bubbles after the last open one", () => {
    const rows = Array.from({ length: 9 }, (_, i) => row(i + 1));
    const { bubbles } = buildBubbles(rows, { open: { folder: "INBOX", uid: 1 }, earlier: 0, ownAddresses: [], folders: FOLDERS });
    expect(foldBubbles(bubbles, (b) => b.message.uid === 1, false).every((i) => i.kind === "bubble")).toBe(true);
  });

  it("shows everything once asked, and keeps the user's choices over the defaults", () => {
    const rows = Array.from({ length: 20 }, (_, i) => row(i + 1));
    const { bubbles } = buildBubbles(rows, { open: { folder: "INBOX", uid: 20 }, earlier: 0, ownAddresses: [], folders: FOLDERS });
    expect(foldBubbles(bubbles, () => false, true)).toHaveLength(20);
    const last = bubbles[19];
    const choices = { opened: new Set(["INBOX\u00005"]), closed: new Set(["INBOX\u000020"]) };
    expect(isOpen(last, choices)).toBe(true);
    expect(isOpen(bubbles[4], choices)).toBe(true);
  });
});

describe("bubbles", () => {
  const ctx = (folders = FOLDERS) => ({ open: { folder: "INBOX", uid: 3 }, earlier: 10, ownAddresses: ["Me@Home.org"], folders });

  it.each([
    ["the user's message with a copy in Sent", { fromAddr: "me@home.org", copies: [{ folder: "INBOX", uid: 1 }, { folder: "Sent", uid: 9 }] }, FOLDERS, "me"],
    ["the user's message found only in the inbox", { fromAddr: "me@home.org" }, FOLDERS, "them"],
    ["the user's message while the folders are unknown", { fromAddr: "me@home.org" }, [], "me"],
    ["someone else's message in Sent", { fromAddr: "ann@x.org", folder: "Sent" }, FOLDERS, "them"],
  ])("%s sits on the %s side", (_n, more, folders, side) => {
    const { bubbles } = buildBubbles([row(1, more as Partial<ThreadRow>), row(3)], ctx(folders as typeof FOLDERS));
    expect(bubbles[0].side).toBe(side);
  });

  it("numbers after the earlier ones, leaves automatic replies out, and keeps drafts apart", () => {
    const rows = [row(1, { seen: false }), row(2, { kind: "autoreply" }), row(3), row(4, { folder: "Drafts" }), row(5)];
    const set = buildBubbles(rows, ctx());
    expect(set.bubbles.map((b) => [b.message.uid, b.position, b.expanded])).toEqual([
      [1, 11, true],
      [2, 0, false],
      [3, 12, true],
      [5, 13, true],
    ]);
    expect(set.total).toBe(13);
    expect(set.drafts.map((d) => d.uid)).toEqual([4]);
  });

  it("makes a safe element id", () => {
    expect(bubbleId({ folder: "INBOX/Projets été", uid: 4 })).toBe("bulle-INBOX_Projets__t_-4");
  });
});

describe("signature folding", () => {
  it.each([
    ["the same signature everywhere: only the newest stays open", { a: "-- \nAnn", b: "--\nANN", c: "Ann\u200b " }, { a: "closed", b: "closed", c: "open" }],
    ["different signatures all stay open", { a: "Ann", b: "Bob", c: "Ann " }, { a: "closed", b: "open", c: "open" }],
    ["a message without a signature stays open", { a: null, b: "Ann", c: "Ann" }, { a: "open", b: "closed", c: "open" }],
  ])("%s", (_n, sigs, expected) => {
    expect(signatureFolds(["a", "b", "c"], sigs)).toEqual(expected);
  });

  it("gives no fold state to a lone bubble", () => {
    expect(signatureFolds(["a"], { a: "Ann" })).toEqual({});
  });
});

describe("stepping and the navigator title", () => {
  const rows = [row(1), row(2), row(3)];
  it.each([
    [3, 1, null],
    [3, -1, 2],
    [1, -1, null],
    [2, 1, 3],
    [9, 1, null],
  ])("from %d by %d reaches %s", (uid, step, target) => {
    expect(stepTarget(rows, { folder: "INBOX", uid }, step as 1 | -1)?.uid ?? null).toBe(target);
  });

  const c = { others: (n: number) => `others ${n}`, autoreplies: (n: number) => `auto ${n}` };
  it.each([
    [[row(1)], 0, null],
    [[row(1), row(2)], 0, "others 1"],
    [[row(1)], 3, "others 3"],
    [[row(1), row(2, { kind: "autoreply" })], 0, "auto 1"],
  ])("%j with %d earlier is titled %j", (rs, earlier, title) => {
    expect(navigatorTitle(rs, earlier, (r) => r.uid === 1, c)).toBe(title);
  });
});
