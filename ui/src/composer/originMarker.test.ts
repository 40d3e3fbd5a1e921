import { beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useUnifiedStore } from "../stores/unified";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import type { Origin } from "./message";
import { markOrigin } from "./originMarker";

let shell: FakeShell;
const item = (accountId: string, uid: number) => ({ accountId, folder: "INBOX", uid, key: `${accountId}:INBOX:${uid}`, accountEmail: "", accountColor: "", seen: true, flagged: false });

beforeEach(() => {
  shell = installFakeShell().on("mark_replied", null);
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  useMailStore.setState({
    currentAccountId: "a",
    currentFolder: "INBOX",
    openFolder: "INBOX",
    emails: [{ uid: 7, seen: true, flagged: false }, { uid: 8, seen: true, flagged: false }] as never,
    currentEmail: { uid: 7, meta: { list: null } } as never,
  });
  useUnifiedStore.setState({ items: [item("a", 7), item("b", 7)] as never });
});

const flags = () => ({
  row: useMailStore.getState().emails.map((e) => [e.uid, e.answered ?? false, e.forwarded ?? false]),
  open: useMailStore.getState().currentEmail?.meta,
  unified: useUnifiedStore.getState().items.map((i) => [i.accountId, i.answered ?? false, i.forwarded ?? false]),
});

describe("origin marker", () => {
  it.each([
    ["answered", { accountId: "a", folder: "INBOX", uid: 7, kind: "answered" }, { row: [[7, true, false], [8, false, false]], open: { list: null, answered: true }, unified: [["a", true, false], ["b", false, false]] }],
    ["forwarded", { accountId: "a", folder: "INBOX", uid: 7, kind: "forwarded" }, { row: [[7, false, true], [8, false, false]], open: { list: null, forwarded: true }, unified: [["a", false, true], ["b", false, false]] }],
    ["another account's uid 7", { accountId: "b", folder: "INBOX", uid: 7, kind: "answered" }, { row: [[7, false, false], [8, false, false]], open: { list: null }, unified: [["a", false, false], ["b", true, false]] }],
  ])("%s", async (_n, origin, want) => {
    await markOrigin(origin as Origin);
    expect(shell.callsOf("mark_replied")[0].args).toEqual({ accountId: origin.accountId, folder: "INBOX", uid: 7, forwarded: origin.kind === "forwarded" });
    expect(flags()).toEqual(want);
  });

  it("a refused flag only warns", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    shell.on("mark_replied", () => {
      throw "read-only folder";
    });
    await markOrigin({ accountId: "a", folder: "INBOX", uid: 7, kind: "answered" });
    expect(warn).toHaveBeenCalledWith("drapeau de réponse non posé", "read-only folder");
    expect(flags().row).toEqual([[7, false, false], [8, false, false]]);
  });
});
