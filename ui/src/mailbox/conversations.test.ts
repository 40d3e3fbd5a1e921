import { describe, expect, it } from "vitest";
import {
  archiveTarget,
  buildGroups,
  categoryCounts,
  filterGroups,
  folderLabel,
  groupHits,
  groupKey,
  highlightTerms,
  labelsOf,
  labelState,
  moveTargets,
  nestedOrder,
  mutedSet,
  othersLine,
  participantsLine,
  placeMuted,
  seenState,
  shownMessages,
  type RowGroup,
} from "./conversations";
import { rowView, type RowTexts } from "./listModel";
import type { Folder, MessageSummary } from "./types";

const msg = (uid: number, over: Partial<MessageSummary> = {}): MessageSummary => ({
  uid,
  seen: true,
  flagged: false,
  receivedAt: uid,
  ...over,
});
const group = (list: MessageSummary[], conversations = true) =>
  buildGroups(list, conversations, () => "", (m) => m.uid);
const heads = (gs: RowGroup[]) => gs.map((g) => g.head.uid);

describe("rows and groups", () => {
  it.each([
    [msg(1, { threadId: "T" }), "", "t:\0T"],
    [msg(1, { threadId: "T" }), "acc", "t:acc\0T"],
    [msg(7), "", "m:\u00007"],
    [msg(7), "acc", "m:acc\0acc:INBOX:7"],
  ])("the grouping key of %o in account part %s is %s", (m, part, key) => {
    expect(groupKey(m, part, part ? `${part}:INBOX:${m.uid}` : m.uid)).toBe(key);
  });

  it("groups by conversation in list order, the newest first as head, unread from any member", () => {
    const list = [msg(9, { threadId: "A", threadSize: 3 }), msg(8), msg(7, { threadId: "A", seen: false }), msg(6, { threadId: "B" })];
    const gs = group(list);
    expect(heads(gs)).toEqual([9, 8, 6]);
    expect(gs[0]).toMatchObject({ size: 3, unread: true });
    expect(gs[0].members.map((m) => m.uid)).toEqual([9, 7]);
    expect(group(list, false).map((g) => g.size)).toEqual([0, 0, 0, 0]);
  });

  it.each([
    [false, [1]],
    [true, [1, 2]],
  ])("automatic mail is no row (receipts shown: %s)", (showReceipts, uids) => {
    const list = [msg(1), msg(2, { kind: "receipt" }), msg(3, { kind: "reaction" }), msg(4, { kind: "dsn" }), msg(5, { kind: "autoreply" })];
    expect(shownMessages(list, showReceipts).map((m) => m.uid)).toEqual(uids);
  });
});

describe("filters", () => {
  const now = 1000;
  const list = [
    msg(9, { category: "promotions", labels: ["L1"], expires: 500, subject: "Sale" }),
    msg(8, { category: "newsletters", seen: false, fromName: "Zed" }),
    msg(7, { threadId: "T", category: "promotions" }),
    msg(6, { threadId: "T", category: "primary", snippet: "z here" }),
    msg(5, { category: "weird", expires: 2000 }),
  ];
  const base = { categoriesActive: true, category: null, label: null, search: "", kind: "all" as const, nowSeconds: now };

  it.each([
    [{ category: "promotions" }, [9]],
    [{ category: "primary" }, [7, 5]],
    [{ category: "primary", categoriesActive: false }, [9, 8, 7, 5]],
    [{ label: "L1" }, [9]],
    [{ search: " z " }, [8, 7]],
    [{ search: "zz" }, [9, 8, 7, 5]],
    [{ kind: "unread" }, [8]],
    [{ kind: "expired" }, [9]],
    [{ kind: "expired", category: "newsletters" }, [8]],
  ])("%o keeps %o", (over, uids) => {
    expect(heads(filterGroups(group(list), { ...base, ...over } as never).groups)).toEqual(uids);
  });

  it("returns to all once nothing expired is left, and counts unread per category before filtering", () => {
    const f = filterGroups(group(list), { ...base, kind: "expired", category: "newsletters" });
    expect(f.kind).toBe("all");
    const unread = [msg(4, { threadId: "T", seen: false, category: "promotions" }), msg(3, { threadId: "T", seen: false, category: "promotions" }), msg(2, { seen: false })];
    expect(categoryCounts(group(unread), true, true)).toMatchObject({ promotions: 1, primary: 1 });
    expect(categoryCounts(group(unread), true, false)).toMatchObject({ promotions: 2, primary: 1 });
    expect(categoryCounts(group(unread, false), false, true)).toMatchObject({ promotions: 2, primary: 1 });
  });
});

describe("muted conversations", () => {
  // Unmuted rows at 100, 90, 80 and 70; the muted one got a message at 95 after the mute at 76.
  const plain = [msg(100), msg(90), msg(80), msg(70)];
  const mutedOld = msg(75, { threadId: "M", messageId: "<root@x>" });
  const mutedNew = msg(95, { threadId: "M", references: ["<root@x>"] });

  it.each([
    { name: "stays at its last message before the mute", since: { "root@x": 76 }, order: [100, 90, 80, 95, 70] },
    { name: "with the mute older than every message, sits at the mute time", since: { "root@x": 60 }, order: [100, 90, 80, 70, 95] },
    { name: "without a mute time, sits at its latest muted message", since: {}, order: [100, 90, 80, 95, 70] },
  ])("$name", ({ since, order }) => {
    const list = [plain[0], mutedNew, plain[1], plain[2], mutedOld, plain[3]];
    expect(heads(placeMuted(group(list), mutedSet(["<root@x>"]), since as Record<string, number>))).toEqual(order);
  });

  it("places single rows of a muted conversation by the conversation when not grouping", () => {
    const list = [plain[0], mutedNew, plain[1], plain[2], mutedOld, plain[3]];
    const byThread = (h: MessageSummary) => list.filter((m) => m.threadId === h.threadId);
    const out = placeMuted(group(list, false), mutedSet(["root@x"]), { "root@x": 76 }, byThread);
    expect(heads(out)).toEqual([100, 90, 80, 95, 75, 70]);
    expect(placeMuted(group(list), new Set(), {})).toHaveLength(5);
  });
});

describe("what a row says", () => {
  const texts: RowTexts = {
    me: "me",
    unknownSender: "Unknown sender",
    noSubject: "(no subject)",
    expired: "Offer expired",
    row: { unread: "Unread", flagged: "starred", isReply: "reply", isForward: "forward", noSubject: "no subject", attachment: "attachment", important: "Important", replied: "Replied", forwarded: "Forwarded" },
  };
  const own = new Set(["me@x.org"]);

  it.each([
    [[{ name: "Ann Lee", addr: "ann@x" }], null],
    [[{ name: "Ann Lee", addr: "ann@x" }, { name: "Ann L.", addr: "ANN@x" }], null],
    [[{ name: "Ann Lee", addr: "ann@x" }, { addr: "me@x.org" }], "Ann, me"],
    [[{ addr: "bob@y" }, { name: "Cy", addr: "c@y" }, { name: "Di" }], "bob, Cy, Di"],
    [[{ name: "A" }, { name: "B" }, { name: "C" }, { name: "D" }, { name: "E" }], "A … D, E"],
  ])("participants of %o: %s", (people, line) => {
    expect(participantsLine(people, own, "me")).toBe(line);
  });

  it("names an unread, starred reply with its conversation, attachment and expiry", () => {
    const g = group([
      msg(9, { threadId: "T", fromName: "Ann Lee", fromAddr: "ann@x", subject: "Re: Plans", seen: false, flagged: true, expires: 5, priority: "high" }),
      msg(8, { threadId: "T", fromAddr: "bob@y", hasAttachments: true, answered: true }),
    ])[0];
    const v = rowView(g, undefined, own, texts, () => "10:00", (a) => a, 1000);
    expect(v.sender).toBe("Ann, bob");
    expect(v.label).toBe("Unread, starred, Ann, bob, reply : Plans, 10:00, attachment, Important, Replied, Offer expired");
    const lone = rowView(group([msg(1, { fromAddr: "x@y" })])[0], undefined, own, texts, () => "", (a) => a, 0);
    expect(lone).toMatchObject({ sender: "x@y", subject: "(no subject)", label: "x@y, no subject" });
  });

  it.each([
    // extra keys a summary may carry, what the row says
    { name: "a sent message", extra: { to: [{ name: "Bea Roy", addr: "bea@z" }] }, label: "Me Myself, Plans, 10:00" },
    { name: "an S/MIME mail", extra: { hasAttachments: true, encrypted: true }, label: "Me Myself, Plans, 10:00, attachment" },
  ])("says of $name only what the summary's own fields say", ({ extra, label }) => {
    const g = group([msg(3, { fromName: "Me Myself", fromAddr: "me@x.org", subject: "Plans", ...extra })])[0];
    const v = rowView(g, undefined, own, texts, () => "10:00", (a) => a, 0);
    expect(v.sender).toBe("Me Myself");
    expect(v.label).toBe(label);
  });

  it("takes the newer message and the people from the thread head", () => {
    const g = group([msg(5, { threadId: "T", subject: "Plans", fromName: "Ann" })])[0];
    const head = { latest: msg(50, { fromName: "Zoe", snippet: "new" }), participants: [{ name: "Zoe" }, { name: "Ann" }] };
    const v = rowView(g, head, own, texts, String, (a) => a, 0);
    expect(v).toMatchObject({ sender: "Zoe, Ann", subject: "Plans", time: 50 });
    expect(v.latest.snippet).toBe("new");
  });
});

describe("shared helpers", () => {
  const F = (name: string, role: string, over: Partial<Folder> = {}): Folder => ({ name, displayName: name, role, unread: 0, ...over });
  const folders = [F("Trash", "trash"), F("Spam", "spam"), F("Projects", "other"), F("Drafts", "drafts"), F("Archive", "archive"), F("INBOX", "inbox"), F("Hidden", "other", { selectable: false })];

  it("orders move targets inbox, archive, others, spam, trash and leaves out drafts, the current and unselectable folders", () => {
    expect(moveTargets(folders, "INBOX").map((f) => f.name)).toEqual(["Archive", "Projects", "Spam", "Trash"]);
    expect(moveTargets(folders, "Projects").map((f) => f.name)).toEqual(["INBOX", "Archive", "Spam", "Trash"]);
  });

  it.each([
    [folders, "INBOX", false, { kind: "folder", name: "Archive" }],
    [folders.filter((f) => f.role !== "archive"), "INBOX", false, { kind: "create" }],
    [folders.filter((f) => f.role !== "archive"), "INBOX", true, null],
    [folders.filter((f) => f.role !== "archive"), "Projects", false, null],
  ])("archive target from %#", (list, current, pop3, target) => {
    expect(archiveTarget(list, current, pop3)).toEqual(target);
  });

  it.each([
    ["Projects/2024", ["Projects", "Projects/2024"], "2024", 1],
    ["Projects/2024/Q1", ["Projects/2024", "Projects/2024/Q1"], "Q1", 2],
    ["Orphan/Child", ["Orphan/Child"], "Orphan / Child", 0],
    ["Plain", ["Plain"], "Plain", 0],
  ])("folder %s among %o is shown as %s at depth %d", (name, all, label, depth) => {
    const list = all.map((n) => F(n, "other"));
    expect(folderLabel(F(name, "other"), list, {})).toMatchObject({ label, depth, title: name });
    expect(folderLabel(F("INBOX", "inbox"), list, { inbox: "Inbox" }).label).toBe("Inbox");
  });

  it.each([
    // As the server lists them, the display name cut from the name.
    [["Soci&AOk-t&AOk- &- Co"], "Soci&AOk-t&AOk- &- Co", "Société & Co", "Société & Co", 0],
    [["Projets", "Projets/&AMk-t&AOk-"], "Projets/&AMk-t&AOk-", "Été", "Projets/Été", 1],
    [["&U,BTFw-"], "&U,BTFw-", "台北", "台北", 0],
  ])("an encoded folder among %o reads %s as %s", (all, name, label, title, depth) => {
    const list = all.map((n) => ({ ...F(n, "other"), displayName: n.split("/").pop()! }));
    expect(folderLabel(list.find((f) => f.name === name)!, list, {})).toEqual({ label, depth, title });
  });

  // The server names the path, the display name only the last part.
  const leaf = (name: string, role = "other"): Folder => ({ ...F(name, role), displayName: name.split(/[/.]/).pop()! });
  it.each([
    ["Projects/2026", ["Projects", "Projects/2026"], "2026", 1],
    ["Projects/2026/Q1", ["Projects", "Projects/2026", "Projects/2026/Q1"], "Q1", 2],
    ["INBOX.Lists.Dev", ["INBOX.Lists", "INBOX.Lists.Dev"], "Dev", 1],
    ["Work/v1.2", ["Work", "Work/v1", "Work/v1.2"], "v1.2", 1],
    ["Orphan/Child", ["Orphan/Child"], "Orphan / Child", 0],
    ["Mr. Smith", ["Mr", "Mr. Smith", "Work", "Work/Old"], "Mr. Smith", 0],
    ["Dr.Who", ["Dr.Who"], "Dr.Who", 0],
  ])("folder %s named by the server among %o is shown as %j at depth %d", (name, all, label, depth) => {
    const list = all.map((n) => leaf(n));
    expect(folderLabel(list.find((f) => f.name === name)!, list, {})).toMatchObject({ label, depth, title: name });
  });

  it("nests under a role folder and lists each child right after its parent", () => {
    const list = [leaf("INBOX", "inbox"), leaf("Sent", "sent"), leaf("Alpha"), leaf("Projects"), leaf("Zeta"), leaf("INBOX/Receipts"), leaf("Projects/2026"), leaf("Projects/2026/Q1")];
    expect(folderLabel(list[5], list, { inbox: "Inbox" })).toMatchObject({ label: "Receipts", depth: 1 });
    expect(nestedOrder(list).map((f) => f.name)).toEqual([
      "INBOX", "INBOX/Receipts", "Sent", "Alpha", "Projects", "Projects/2026", "Projects/2026/Q1", "Zeta",
    ]);
    const flat = [F("B", "other"), F("A", "other")];
    expect(nestedOrder(flat)).toEqual(flat);
  });

  it("reads seen state through copies and labels through notes", () => {
    const m = msg(3, { folder: "INBOX", seen: false, labels: ["a"], copies: [{ folder: "Sent", uid: 9 }, { folder: "INBOX", uid: 3 }] });
    expect(seenState("acc", m, {})).toBe(false);
    expect(seenState("acc", m, { "acc\0INBOX\u00003": true })).toBe(true);
    expect(seenState("acc", m, { "acc\0Sent\u00009": false, "acc\0INBOX\u00003": true })).toBe(false);
    const notes = { "acc\0INBOX\u00003\0b": true, "acc\0INBOX\u00003\0a": false };
    expect(labelsOf("acc", "INBOX", 3, [m], notes)).toEqual(["b"]);
    expect(labelsOf("acc", "Sent", 9, [m], {})).toEqual(["a"]);
    expect(labelState([["a"], []], "a")).toBe("some");
    expect(labelState([["a"], ["a"]], "a")).toBe("all");
    expect(labelState([[]], "a")).toBe("none");
  });

  it.each([
    [[msg(1), msg(2, { kind: "autoreply" })], 0, "1 others"],
    [[msg(2, { kind: "autoreply" })], 0, "1 auto"],
    [[msg(2, { kind: "autoreply" })], 2, "2 others"],
    [[], 0, null],
  ])("the other-messages line of %o (+%d) is %s", (hidden, extra, line) => {
    expect(othersLine(hidden, extra, { others: (n) => `${n} others`, autoreplies: (n) => `${n} auto` })).toBe(line);
  });
});

describe("server search", () => {
  it("groups hits by conversation per account, counting distinct messages", () => {
    const h = (uid: number, over: object = {}) => ({ accountId: "a", folder: "INBOX", uid, ...over });
    const groups = groupHits([
      h(1, { threadId: "T", messageId: "<M1@x>" }),
      h(2, { threadId: "U" }),
      h(3, { threadId: "T", messageId: " <m1@X> " }),
      h(4, { threadId: "T", messageId: "<m2@x>" }),
      h(5, { threadId: "T", accountId: "b" }),
      h(6),
    ]);
    expect(groups.map((g) => [g.first.uid, g.count])).toEqual([[1, 2], [2, 1], [5, 1], [6, 1]]);
  });

  it.each([
    ["Électricité  bill, é 2024", ["electricite", "bill", "2024"]],
    ["a-b c", []],
    ["bill BILL Bill", ["bill"]],
    [Array.from({ length: 20 }, (_, i) => `w${i}`).join(" "), Array.from({ length: 12 }, (_, i) => `w${i}`)],
  ])("highlight terms of %s", (query, terms) => {
    expect(highlightTerms(query)).toEqual(terms);
  });
});
