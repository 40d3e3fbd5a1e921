import { describe, expect, it } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { api } from "./api";
import { OPENINGS_AT_ONCE } from "./openings";
import { fs } from "./plugins";
import { subscribe } from "./shell";

type Case = [string, () => Promise<unknown>, string, Record<string, unknown>];

// Exact command names and argument keys; the client's own defaults and explicit nulls.
const CASES: Case[] = [
  ["testConnection without server", () => api.testConnection("a@b.c", "pw"), "test_connection",
    { req: { email: "a@b.c", password: "pw", server: null } }],
  ["discoverServer default", () => api.discoverServer("a@b.c"), "discover_server", { input: "a@b.c", exhaustive: false }],
  ["saveAccount", () => api.saveAccount({ id: "" }, "pw"), "save_account", { req: { account: { id: "" }, password: "pw" } }],
  ["reconnectOauthAccount", () => api.reconnectOauthAccount("1", "f", "a@b.c"), "reconnect_oauth_account",
    { accountId: "1", flowId: "f", email: "a@b.c" }],
  ["deleteAccount", () => api.deleteAccount("7"), "delete_account", { id: "7" }],
  ["cachedEmails default page", () => api.cachedEmails("1", "INBOX"), "cached_emails", { accountId: "1", folder: "INBOX", page: 0 }],
  ["fetchEmails page", () => api.fetchEmails("1", "INBOX", 2), "fetch_emails", { accountId: "1", folder: "INBOX", page: 2 }],
  ["moveEmail", () => api.moveEmail("1", "INBOX", 5, "Trash"), "move_email", { accountId: "1", folder: "INBOX", uid: 5, target: "Trash" }],
  ["ensureArchiveFolder", () => api.ensureArchiveFolder("1", "INBOX"), "ensure_archive_folder", { accountId: "1", from: "INBOX" }],
  ["restoreEmail", () => api.restoreEmail("1", "Trash", "m@x", "INBOX"), "restore_email",
    { accountId: "1", from: "Trash", messageId: "m@x", to: "INBOX" }],
  ["setEmailCategory nulls", () => api.setEmailCategory("1", "INBOX", 3, null, null), "set_email_category",
    { accountId: "1", folder: "INBOX", uid: 3, category: null, forSender: null }],
  ["threadPage default limit", () => api.threadPage("1", "t", null), "thread_page", { accountId: "1", threadId: "t", before: null, limit: 50 }],
  ["setUiLanguage", () => api.setUiLanguage("de"), "set_ui_language", { code: "de" }],
  ["setDiagnostics", () => api.setDiagnostics(true), "set_diagnostics", { enabled: true }],
  ["importAutocryptKey default null", () => api.importAutocryptKey("1", "INBOX", 4), "import_autocrypt_key",
    { accountId: "1", folder: "INBOX", uid: 4, replace: null }],
  ["discardReplyDraft default null", () => api.discardReplyDraft("1", "k"), "discard_reply_draft", { accountId: "1", key: "k", messageId: null }],
  ["sendEmail plain", () => api.sendEmail("1", { to: [] }), "send_email", { accountId: "1", email: { to: [] } }],
  ["sendEmail forward and encrypt", () => api.sendEmail("1", {}, { uid: 1 }, "smime"), "send_email",
    { accountId: "1", email: {}, forward: { uid: 1 }, encrypt: "smime" }],
  ["setApiSettings keeps key", () => api.setApiSettings(""), "set_api_settings", { baseUrl: "", apiKey: null }],
  ["setApiSettings deletes key", () => api.setApiSettings("", ""), "set_api_settings", { baseUrl: "", apiKey: "" }],
  ["searchEmails all accounts", () => api.searchEmails({ query: "x", accountId: undefined, limit: 80 }), "search_emails",
    { req: { query: "x", limit: 80 } }],
  ["cacheRemoteImages default", () => api.cacheRemoteImages("1", ["u"], 50), "cache_remote_images",
    { accountId: "1", urls: ["u"], maxMb: 50, forceDirect: false }],
  ["evictImageCache", () => api.evictImageCache(0), "evict_image_cache", { maxMb: 0 }],
  ["setPrefs without local", () => api.setPrefs({ a: 1 }), "set_prefs", { prefs: { a: 1 }, local: null }],
  ["bridgeHostAccept", () => api.bridgeHostAccept(true), "bridge_host_accept", { readOnly: true }],
  ["inspectTransferB64 default", () => api.inspectTransferB64("1", "QQ=="), "inspect_transfer_b64", { accountId: "1", dataB64: "QQ==", auto: false }],
  ["setupAccountKey default", () => api.setupAccountKey(), "setup_account_key", { replace: false }],
  ["directoryChangePassword", () => api.directoryChangePassword("a", "b", true), "directory_change_password",
    { currentPassword: "a", newPassword: "b", revokeOthers: true }],
  ["publishIdentity", () => api.publishIdentity("fp", "me"), "publish_identity", { fingerprint: "fp", label: "me" }],
  ["listSubscribers drops empty options", () => api.listSubscribers("L", { status: "", q: "bo", limit: 100, offset: undefined }),
    "list_subscribers", { listId: "L", q: "bo", limit: 100 }],
  ["listSubscribers no options", () => api.listSubscribers("L"), "list_subscribers", { listId: "L" }],
  ["subscriberAdd", () => api.subscriberAdd("L", "a@b.c", null, "manual"), "subscriber_add",
    { listId: "L", email: "a@b.c", name: null, consentSource: "manual" }],
  ["listImport", () => api.listImport("L", [{ email: "a@b.c" }], "import", false), "list_import",
    { listId: "L", rows: [{ email: "a@b.c" }], consentSource: "import", confirm: false }],
  ["contactsSearch default limit", () => api.contactsSearch("bo"), "contacts_search", { q: "bo", limit: 8 }],
  ["carddavAdd", () => api.carddavAdd("https://d", "u", null, null), "carddav_add",
    { url: "https://d", username: "u", password: null, accountId: null }],
  ["sweepBlocked", () => api.sweepBlocked(["@spam.example"]), "sweep_blocked", { entries: ["@spam.example"] }],
  ["liveWatchStop", () => api.liveWatchStop(), "live_watch_stop", {}],
];

describe("command client", () => {
  it.each(CASES)("%s", async (_name, run, cmd, args) => {
    const shell = installFakeShell().on(cmd, null);
    await run();
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0].cmd).toBe(cmd);
    expect(shell.calls[0].args).toStrictEqual(args);
  });

  it("keeps an account's openings and read marks together within its connections", async () => {
    const shell = installFakeShell();
    const ends: (() => void)[] = [];
    const held = () => new Promise<null>((resolve) => ends.push(() => resolve(null)));
    shell.on("fetch_email", held).on("mark_read", held);
    const calls = [0, 1, 2].flatMap((uid) => [api.fetchEmail("a", "INBOX", uid), api.markRead("a", "INBOX", uid, true)]);
    const other = api.markRead("b", "INBOX", 9, true);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf("fetch_email").length + shell.callsOf("mark_read").length).toBe(OPENINGS_AT_ONCE + 1);
    while (ends.length > 0) {
      ends.splice(0).forEach((end) => end());
      await new Promise((r) => setTimeout(r, 0));
    }
    await Promise.all([...calls, other]);
    expect(shell.callsOf("fetch_email").length + shell.callsOf("mark_read").length).toBe(7);
  });

  it("reads a null reauth answer as an empty list", async () => {
    installFakeShell().on("accounts_needing_reauth", null);
    await expect(api.accountsNeedingReauth()).resolves.toEqual([]);
  });

  it("rejects with the back end's error text", async () => {
    installFakeShell().on("fetch_folders", () => {
      throw "IMAP: AUTHENTICATIONFAILED";
    });
    await expect(api.fetchFolders("1")).rejects.toBe("IMAP: AUTHENTICATIONFAILED");
  });

  it("writes files as a raw body with the path and options headers", async () => {
    const shell = installFakeShell().on("plugin:fs|write_file", null);
    const bytes = new Uint8Array([104, 105]);
    await fs.writeFile("/tmp/a b.txt", bytes);
    expect(shell.calls[0]).toStrictEqual({
      cmd: "plugin:fs|write_file",
      args: bytes,
      options: { headers: { path: "%2Ftmp%2Fa%20b.txt", options: "{}" } },
    });
  });
});

describe("event subscription", () => {
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it("delivers payloads and unlistens on teardown", async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const stop = subscribe<{ accountId: string }>("mail:inbox_changed", (p) => seen.push(p.accountId));
    await tick();
    expect(shell.callsOf("plugin:event|listen")[0].args).toMatchObject({
      event: "mail:inbox_changed",
      target: { kind: "Any" },
    });
    shell.emit("mail:inbox_changed", { accountId: "a1" });
    stop();
    shell.emit("mail:inbox_changed", { accountId: "a2" });
    expect(seen).toEqual(["a1"]);
    expect(shell.callsOf("plugin:event|unlisten")[0].args).toStrictEqual({ event: "mail:inbox_changed", eventId: 1 });
  });

  it("a subscription torn down while pending unsubscribes once it resolves", async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const stop = subscribe("mail:open", (p) => seen.push(p));
    stop();
    await tick();
    shell.emit("mail:open", {});
    expect(seen).toEqual([]);
    expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(1);
    expect(shell.listeners("mail:open")).toBe(0);
  });
});
