// The page host's method table on a recording back end: the parameter rules, the
// clamps, the attachment chunks, what "email" hands the browser, and the preferences.
import { describe, expect, it } from "vitest";
import { BRIDGE_POLICY_ELEMENT } from "./bridgeBody";
import { BridgeBackend, createMethodTable, MethodError, Params, PrefsAdapter } from "./methodTable";

function rig(prefs?: PrefsAdapter, sent: unknown = "saved") {
  const calls: unknown[][] = [];
  const backend = new Proxy(
    {},
    {
      get: (_t, name: string) =>
        async (...args: unknown[]) => {
          calls.push([name, ...args]);
          if (name === "getAccounts")
            return [
              { id: "acc", email: "me@x.fr" },
              { id: "goo", email: "me@gmail.test", authMethod: "oauth", provider: "google" },
            ];
          if (name === "fetchAttachment") return btoa("x".repeat(150000));
          if (name === "searchEmails") return [{ accountId: "acc", uid: 1 }, { accountId: "goo", uid: 2 }];
          if (name === "fetchEmail")
            return {
              uid: 1,
              bodyHtml: '<img src=https://t/x onerror=alert(1)><p>hi</p>',
              receiptTo: "a@b.c",
              mdnSent: false,
              attachments: [
                { name: "m.eml", contentBase64: "QQ==", message: { bodyHtml: "<script>x</script>ok", attachments: [{ contentBase64: "QQ==" }] } },
              ],
            };
          if (name === "fetchFolders") throw new Error("offline");
          if (name === "cachedFolders") return [];
          if (name === "sendEmail") {
            if (sent instanceof Error) throw sent;
            return sent;
          }
          return null;
        },
    },
  ) as BridgeBackend;
  const table = createMethodTable({ backend, prefs });
  const run = async (m: string, p: Params = {}) => {
    try {
      return await table.get(m)!.run(p);
    } catch (e) {
      if (e instanceof MethodError) return `${e.code}: ${e.message}`;
      throw e;
    }
  };
  return { table, calls, run };
}

const msg = { accountId: "acc", folder: "INBOX", uid: 1 };

describe("bridge method table", () => {
  it("classes the methods and never serves block", () => {
    const withPrefs = rig({ read: () => ({}), write: async () => {} }).table;
    expect(withPrefs.size).toBe(31);
    expect(withPrefs.has("block")).toBe(false);
    expect([...withPrefs].filter(([, m]) => m.write).map(([n]) => n).sort()).toEqual(
      ["archiveFolder", "calendarRespond", "category", "delete", "discardDraft", "flag", "label", "markRead", "move",
        "react", "replied", "saveDraft", "send", "sendForward", "setPrefs"].sort(),
    );
    expect(rig().table.has("prefs")).toBe(false);
  });

  it("refuses the first bad parameter by its name", async () => {
    const { run } = rig();
    const cases: [string, Params, string][] = [
      ["folders", { accountId: "nobody" }, "invalid_params: accountId"],
      ["folders", { accountId: "goo" }, "excluded_account: excluded_account"],
      ["thread", { accountId: "acc", threadId: "0123456789ABCDEF" }, "invalid_params: threadId"],
      ["delete", { ...msg, uid: -1 }, "invalid_params: uid"],
      ["delete", { ...msg, folder: "x".repeat(1001) }, "invalid_params: folder"],
      ["search", { query: "q".repeat(501) }, "invalid_params: query"],
      ["react", { ...msg, emoji: "a b" }, "invalid_params: emoji"],
      ["react", { ...msg, emoji: "x".repeat(33) }, "invalid_params: emoji"],
      ["calendarRespond", { ...msg, partstat: "accepted" }, "invalid_params: partstat"],
      ["category", { ...msg, category: "spam" }, "invalid_params: category"],
      ["category", { ...msg, category: null, forSender: "nobody" }, "invalid_params: forSender"],
      ["label", { ...msg, labelId: "l".repeat(65), on: true }, "invalid_params: labelId"],
      ["send", { accountId: "acc", email: { to: ["a@b.c"], attachments: [{}] } }, "invalid_params: pièces jointes non prises en charge depuis le web"],
      ["send", { accountId: "acc", email: { to: [] } }, "invalid_params: to"],
      ["sendForward", { accountId: "acc", email: { to: ["a@b.c"] }, forward: { accountId: "goo" } }, "excluded_account: excluded_account"],
      ["saveDraft", { accountId: "acc", draft: { key: "k", messageId: "", to: [], subject: "", body: "", inReplyTo: 5 } }, "invalid_params: inReplyTo"],
      ["discardDraft", { accountId: "acc", key: "k", messageId: 3 }, "invalid_params: messageId"],
      ["reactions", { accountId: "acc", messageIds: Array(201).fill("m") }, "invalid_params: messageIds"],
    ];
    for (const [m, p, answer] of cases) expect(await run(m, p), `${m} ${JSON.stringify(p)}`).toBe(answer);
  });

  it("clamps pages and limits and drops excluded accounts' hits", async () => {
    const { run, calls } = rig();
    await run("threadPage", { accountId: "acc", threadId: "0123456789abcdef", limit: 0 });
    await run("threadPage", { accountId: "acc", threadId: "0123456789abcdef", limit: 900 });
    expect(calls.filter((c) => c[0] === "threadPage").map((c) => c[4])).toEqual([1, 500]);
    expect(await run("search", { query: "x", limit: 1000 })).toEqual([{ accountId: "acc", uid: 1 }]);
    expect(calls.find((c) => c[0] === "searchEmails")![1]).toMatchObject({ limit: 200 });
    await run("contacts", {});
    expect(calls.find((c) => c[0] === "contactsSearchShareable")).toEqual(["contactsSearchShareable", "", 8]);
    // An empty stored list is an answer.
    expect(await run("folders", { accountId: "acc" })).toEqual([]);
  });

  it("serves an attachment of 150000 bytes in three chunks from one download", async () => {
    const { run, calls } = rig();
    const sizes: number[] = [];
    let offset = 0;
    for (;;) {
      const piece = (await run("attachment", { ...msg, index: 0, offset })) as { data: string; done: boolean };
      sizes.push(atob(piece.data).length);
      offset += 65536;
      if (piece.done) break;
    }
    expect(sizes).toEqual([65536, 65536, 18928]);
    expect(calls.filter((c) => c[0] === "fetchAttachment")).toHaveLength(1);
    expect(await run("attachment", { ...msg, index: 0, offset: 150001 })).toBe("invalid_params: offset");
  });

  it("hands the browser safe HTML, no contents and no receipt to answer", async () => {
    const { run } = rig();
    const m = (await run("email", msg)) as Record<string, any>;
    expect(m.receiptTo).toBeNull();
    expect(m.mdnSent).toBe(true);
    expect(m.bodyHtml.startsWith(BRIDGE_POLICY_ELEMENT)).toBe(true);
    expect(m.bodyHtml).not.toMatch(/onerror|\ssrc="https/);
    const enclosed = m.attachments[0];
    expect(enclosed.contentBase64).toBeNull();
    expect(enclosed.message.bodyHtml).not.toMatch(/<script/);
    expect(enclosed.message.attachments[0].contentBase64).toBeNull();
  });

  it("shows and takes only the preferences of its table", async () => {
    const written: Record<string, unknown>[] = [];
    const { run } = rig({
      read: () => ({ showReceipts: true, replyPosition: "middle", blockedSenders: ["x"] }),
      write: async (c) => {
        written.push(c);
      },
    });
    expect(await run("prefs")).toEqual({ showReceipts: true });
    expect(await run("setPrefs", { prefs: { showReceipts: false, other: 1 } })).toEqual({ ok: true });
    expect(await run("setPrefs", { prefs: { unreadCount: "all" } })).toBe("invalid_params: unreadCount");
    expect(await run("setPrefs", { prefs: { other: 1 } })).toBe("invalid_params: prefs");
    expect(written).toEqual([{ showReceipts: false }]);
  });

  it("answers peers a send's copy, and a partly refused Bcc as the failure text they read", async () => {
    const email = { accountId: "acc", email: { to: ["a@b.c"] } };
    const forward = { ...email, forward: { accountId: "acc", folder: "INBOX", uid: 3, asAttachment: false } };
    for (const [m, p] of [["send", email], ["sendForward", forward]] as const) {
      expect(await rig().run(m, p), m).toEqual({ sentCopy: "saved" });
      await expect(rig(undefined, new Error("partial_bcc: not to x@y.org")).run(m, p), m)
        .rejects.toThrow(/^partial_bcc: not to x@y\.org$/);
    }
  });
});
