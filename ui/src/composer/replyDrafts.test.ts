import { beforeEach, describe, expect, it } from "vitest";
import { deferred } from "../testing/deferred";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { newMessageId } from "./messageId";
import { useReplyDraftStore, type ReplyDraft } from "./replyDrafts";

let shell: FakeShell;
const store = () => useReplyDraftStore.getState();
const draft = (key: string, over: Partial<ReplyDraft> = {}): ReplyDraft => ({
  key, messageId: `<${key}-d@corp.com>`, to: ["ann@x.org"], cc: [], subject: "Re: x", inReplyTo: `<${key}>`, references: [], body: "hello", updatedAt: 0, ...over,
});
const keys = () => (store().byAccount.a ?? []).map((d) => d.key);
const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  useReplyDraftStore.setState({ byAccount: {}, status: {} });
  shell = installFakeShell().on("reply_drafts", []).on("save_reply_draft", "saved").on("discard_reply_draft", null);
});

describe("reply-draft store", () => {
  it("load keeps local drafts the answer does not supersede, first, then the answered ones", async () => {
    useReplyDraftStore.setState({
      byAccount: { a: [draft("newer", { updatedAt: 50, body: "mine" }), draft("older", { updatedAt: 10 }), draft("gone", { updatedAt: 5 })] },
    });
    shell.on("reply_drafts", [draft("newer", { updatedAt: 40, body: "theirs" }), draft("older", { updatedAt: 10, body: "server" }), draft("other", { updatedAt: 1 })]);
    await store().load("a");
    expect(store().byAccount.a.map((d) => [d.key, d.body])).toEqual([
      ["newer", "mine"],
      ["gone", "hello"],
      ["older", "server"],
      ["other", "hello"],
    ]);
    shell.on("reply_drafts", () => {
      throw "offline";
    });
    await store().load("a");
    expect(keys()).toEqual(["newer", "gone", "older", "other"]);
  });

  it("a save goes to the front with its time and status, and reloads after the answer", async () => {
    useReplyDraftStore.setState({ byAccount: { a: [draft("k1"), draft("k2")] } });
    const save = store().save("a", draft("k2", { body: "edited" }));
    expect(keys()).toEqual(["k2", "k1"]);
    expect(store().status.a.k2).toBe("saving");
    expect(store().byAccount.a[0].updatedAt).toBeGreaterThan(1_600_000_000);
    expect(await save).toBe("saved");
    expect(store().status.a.k2).toBe("saved");
    await tick();
    expect(shell.callsOf("reply_drafts")).toHaveLength(1);
  });

  it.each([
    ["the draft is encrypted", {}, { encrypted: "smime" as const }, { localOnly: true, encrypted: "smime" }],
    ["the stored one was local only", { localOnly: true, encrypted: "openpgp" as const }, {}, { localOnly: true, encrypted: "openpgp" }],
    ["neither", {}, {}, null],
  ])("protection when %s", async (_n, stored, incoming, want) => {
    useReplyDraftStore.setState({ byAccount: { a: [draft("k", stored)] } });
    await store().save("a", draft("k", incoming));
    const sent = (shell.callsOf("save_reply_draft")[0].args as { draft: ReplyDraft }).draft;
    if (want) expect(sent).toMatchObject(want);
    else expect(sent).not.toHaveProperty("localOnly");
  });

  it("a blank body is a discard on the device and on the server", async () => {
    useReplyDraftStore.setState({ byAccount: { a: [draft("k")] } });
    expect(await store().save("a", draft("k", { body: "  \n" }))).toBeNull();
    expect(shell.callsOf("save_reply_draft")).toHaveLength(0);
    expect(shell.callsOf("discard_reply_draft")[0].args).toEqual({ accountId: "a", key: "k", messageId: "<k-d@corp.com>" });
    expect(keys()).toEqual([]);
  });

  it("a save queued behind another and then discarded never reaches the server", async () => {
    const first = deferred<string>();
    shell.on("save_reply_draft", () => first.promise);
    const one = store().save("a", draft("k", { body: "v1" }));
    await tick();
    const two = store().save("a", draft("k", { body: "v2" }));
    const gone = store().discard("a", "k", "<k-d@corp.com>");
    // A load answering meanwhile brings the draft back; the discard removes it again.
    shell.on("reply_drafts", [draft("k", { updatedAt: 1 })]);
    first.resolve("saved");
    expect(await one).toBe("saved");
    expect(await two).toBeNull();
    expect(await gone).toBe(true);
    expect(shell.callsOf("save_reply_draft").map((c) => (c.args as { draft: ReplyDraft }).draft.body)).toEqual(["v1"]);
    expect(shell.callsOf("discard_reply_draft")).toHaveLength(1);
    await tick();
    expect(keys()).toEqual([]);
    expect(store().status.a.k).toBeUndefined();
  });

  it("a failed save reads as failed and keeps the draft; a failed discard answers false", async () => {
    shell.on("save_reply_draft", () => {
      throw "unreachable";
    });
    expect(await store().save("a", draft("k"))).toBe("failed");
    expect(store().status.a.k).toBe("failed");
    expect(keys()).toEqual(["k"]);
    shell.on("discard_reply_draft", () => {
      throw "unreachable";
    });
    expect(await store().discard("a", "k", null)).toBe(false);
    expect(keys()).toEqual([]);
  });

  it("different keys do not wait for each other", async () => {
    const slow = deferred<string>();
    shell.on("save_reply_draft", (a: unknown) => ((a as { draft: ReplyDraft }).draft.key === "slow" ? slow.promise : "local"));
    void store().save("a", draft("slow"));
    expect(await store().save("a", draft("fast"))).toBe("local");
    slow.resolve("saved");
  });
});

describe("Message-IDs", () => {
  it.each([
    ["me@corp.com", /^<[0-9a-f]{32}@corp\.com>$/],
    ["  me@ corp.com ", /^<[0-9a-f]{32}@corp\.com>$/],
    ["nodomain", /^<[0-9a-f]{32}@[a-z.]+\.invalid>$/],
    ["", /^<[0-9a-f]{32}@[a-z.]+\.invalid>$/],
  ])("for %j", (address, pattern) => {
    const id = newMessageId(address);
    expect(id).toMatch(pattern);
    expect(newMessageId(address)).not.toBe(id);
  });
});
