import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { deferred, rows } from "../testing/deferred";
import { useAccountStore } from "./accounts";
import { useMailStore } from "./mail";
import { useUnifiedStore } from "./unified";

const A = { id: "a", email: "a@x.org", color: "#112233" };
const B = { id: "b", email: "b@y.org" };
const C = { id: "c", email: "c@z.org" };
const INBOX = [{ name: "INBOX", displayName: "INBOX", role: "inbox", unread: 0 }];

const uni = () => useUnifiedStore.getState();
const keys = () => uni().items.map((i) => i.key);
let shell: FakeShell;

beforeEach(() => {
  uni().reset();
  useMailStore.getState().reset();
  useAccountStore.setState({ needsReauth: [] });
  shell = installFakeShell();
});

/** Account "a" has uids 10 and 8, "b" has 9; "c" fails with refused credentials. */
function threeAccounts() {
  const page = (id: string) => (id === "a" ? rows(10, 10).concat(rows(8, 8)) : rows(9, 9));
  shell
    .on("cached_folders", (x: { accountId: string }) => (x.accountId === "c" ? [] : INBOX))
    .on("cached_emails", (x: { accountId: string }) => page(x.accountId).slice(0, 1))
    .on("fetch_folders", INBOX)
    .on("fetch_emails", (x: { accountId: string; page: number }) => {
      if (x.accountId === "c") throw "[AUTH] login refused";
      return x.page === 0 ? page(x.accountId) : [];
    });
}

describe("unified inbox", () => {
  it("shows the cache of every account, then the server's pages merged by date; a failing account adds nothing", async () => {
    threeAccounts();
    const server = deferred();
    const fetch = shell.callsOf.bind(shell);
    // The back end's record marks the account; the words of its failure are not read.
    shell.on("accounts_needing_reauth", ["c"]);
    shell.on("fetch_emails", (x: { accountId: string }) =>
      x.accountId === "c" ? Promise.reject("Anmeldung abgelehnt") : server.promise.then(() => (x.accountId === "a" ? rows(10, 10).concat(rows(8, 8)) : rows(9, 9))),
    );
    const done = uni().load([A, B, C]);
    await new Promise((r) => setTimeout(r, 0));
    expect(uni()).toMatchObject({ loading: false, refreshing: true });
    expect(keys()).toEqual(["a:INBOX:10", "b:INBOX:9"]);
    server.resolve(null);
    await done;
    expect(keys()).toEqual(["a:INBOX:10", "b:INBOX:9", "a:INBOX:8"]);
    expect(uni()).toMatchObject({ refreshing: false, hasMore: true, page: 0 });
    // Only the account without cached folders was asked for them.
    expect(fetch("fetch_folders").map((c) => c.args)).toEqual([{ accountId: "c" }]);
    await vi.waitFor(() => expect(useAccountStore.getState().needsReauth).toEqual(["c"]));
    expect(uni().items[0]).toMatchObject({ accountColor: "#112233", accountEmail: "a@x.org" });
    expect(uni().items[1].accountColor).toMatch(/^#[0-9A-F]{6}$/);
  });

  it("drops a late pass after a newer load, and a late further page after a reload", async () => {
    threeAccounts();
    const slow = deferred();
    shell.on("fetch_emails", () => slow.promise);
    const first = uni().load([A]);
    shell.on("fetch_emails", (x: { page: number }) => (x.page === 0 ? rows(3, 3) : rows(1, 1)));
    await uni().load([B]);
    slow.resolve(rows(50, 50));
    await first;
    expect(keys()).toEqual(["b:INBOX:3"]);
    const late = deferred();
    shell.on("fetch_emails", () => late.promise);
    const more = uni().loadMore([B]);
    shell.on("fetch_emails", rows(7, 7));
    await uni().load([B]);
    late.resolve(rows(2, 2));
    await more;
    expect(keys()).toEqual(["b:INBOX:7"]);
  });

  it("silentReload keeps older items; the seen set outlives a server page that says unread", async () => {
    threeAccounts();
    await uni().load([A, B]);
    const item = uni().items.find((i) => i.key === "a:INBOX:8")!;
    useUnifiedStore.setState({ items: uni().items.map((i) => ({ ...i, seen: false })) });
    shell.on("fetch_email", { uid: 8, seen: true });
    uni().open({ ...item, seen: false });
    expect(uni().selectedKey).toBe("a:INBOX:8");
    shell.on("fetch_emails", (x: { accountId: string }) => (x.accountId === "a" ? rows(11, 11).concat(rows(8, 8, { seen: false })) : []));
    await uni().silentReload([A, B]);
    expect(keys()).toEqual(["a:INBOX:11", "a:INBOX:10", "b:INBOX:9", "a:INBOX:8"]);
    expect(uni().items.find((i) => i.key === "a:INBOX:8")?.seen).toBe(true);
  });

  it("stars at once and puts the star back when the server refuses", async () => {
    threeAccounts();
    await uni().load([A]);
    const answer = deferred();
    shell.on("mark_flagged", () => answer.promise);
    const item = uni().items[0];
    const done = uni().toggleFlag(item);
    expect(uni().items[0].flagged).toBe(true);
    answer.reject("NO store failed");
    await done;
    expect(uni().items[0].flagged).toBe(false);
    expect(shell.callsOf("mark_flagged")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 10, flagged: true });
  });
});
