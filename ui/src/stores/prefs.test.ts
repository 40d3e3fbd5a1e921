import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { addLabel, applyPrefsFromDevices, flushPrefs, preparePrefsForDevices, resetPrefsStore, startPrefsSync, usePrefsStore } from "./prefs";
import { blockedSenderEntry, LEGACY_KEYS, normalizePrefs, SYNCED_KEYS, trustedDomainOf, withLabel, LABEL_PALETTE } from "./prefsModel";
import { useToastStore } from "./toasts";
import { useLanguageStore } from "../i18n/store";
import { textsFor } from "../i18n/texts";


beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  resetPrefsStore();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

function setPrefsCalls(shell: FakeShell) {
  return shell.callsOf("set_prefs").map((c) => c.args as { prefs: Record<string, unknown>; local: unknown });
}

describe("blocked senders and trusted domains", () => {
  it.each([
    ["<Bob@Example.COM>", "bob@example.com"],
    ["example.com", "@example.com"],
    ["@Example.com", "@example.com"],
    ["bob@localhost", null],
    ["bob@.example.com", null],
    ["bob@example.com.", null],
    ['"bo b"@example.com', null],
    ["bö@example.com", null],
    ["", null],
  ])("%s blocks as %s", (input, entry) => {
    expect(blockedSenderEntry(input)).toBe(entry);
  });

  it.each([
    ["@Example.ORG", "example.org"],
    ["jane@mail.example.org", "mail.example.org"],
    ["  @@x.org ", "x.org"],
    ["jane@", ""],
  ])("%s trusts %s", (input, domain) => {
    expect(trustedDomainOf(input)).toBe(domain);
  });

  it("keeps the blocked list sorted and device-only additions pending until a save carries them", () => {
    const s = usePrefsStore.getState();
    expect(s.blockSender("z@x.org")).toBe("z@x.org");
    expect(s.blockSender("<A@X.org>", true)).toBe("a@x.org");
    expect(s.blockSender("nodot")).toBeNull();
    expect(usePrefsStore.getState().blockedSenders).toEqual(["a@x.org", "z@x.org"]);
    s.trustDomain("@Shop.example", true);
    s.trustDomain("shop.example");
    expect(usePrefsStore.getState().trustedDomains).toEqual(["shop.example"]);
    expect(usePrefsStore.getState().pendingLocal).toMatchObject({ blockedSenders: ["a@x.org"], trustedDomains: ["shop.example"] });
    s.unblockSender("a@x.org");
    s.untrustDomain("SHOP.example");
    expect(usePrefsStore.getState().pendingLocal).toMatchObject({ blockedSenders: [], trustedDomains: [] });
  });

  it("mutes by normalised id, keeps the first mute time, and unmutes everywhere", () => {
    vi.setSystemTime(1_700_000_000_000);
    const s = usePrefsStore.getState();
    s.setThreadMuted([" <id1@x> ", ""], true, true);
    vi.setSystemTime(1_700_000_500_000);
    s.setThreadMuted(["id1@x", "id2@x"], true);
    let st = usePrefsStore.getState();
    expect(st.mutedThreads).toEqual(["id1@x", "id2@x"]);
    expect(st.mutedSince).toEqual({ "id1@x": 1_700_000_000, "id2@x": 1_700_000_500 });
    expect(st.pendingLocal.mutedThreads).toEqual(["id1@x"]);
    s.setThreadMuted(["<id1@x>"], false);
    st = usePrefsStore.getState();
    expect(st.mutedThreads).toEqual(["id2@x"]);
    expect(st.mutedSince).toEqual({ "id2@x": 1_700_000_500 });
    expect(st.pendingLocal).toEqual({ trustedDomains: [], blockedSenders: [], mutedThreads: [], mutedSince: {} });
  });

  it.each([
    [250.7, 250],
    [0, 0],
    [-3, 100],
    [Number.NaN, 100],
    ["12", 100],
  ])("setMaxImageCacheMb(%s) stores %s", (n, stored) => {
    usePrefsStore.getState().setMaxImageCacheMb(n);
    expect(usePrefsStore.getState().maxImageCacheMb).toBe(stored);
    expect(localStorage.getItem("velta-mails:max-image-cache-mb")).toBe(String(stored));
  });
});

describe("normalising a loaded object", () => {
  it.each([
    ["null", null, null],
    ["an array", [1], null],
    ["empty", {}, {}],
    ["old object: categories on, conversations on", { inboxCategories: true, conversations: true }, { inboxCategories: true, inboxCategoriesChosen: true }],
    ["old object: categories off, conversations off", { inboxCategories: false, conversations: false }, { conversations: false, conversationsChosen: true }],
    ["chosen flags win", { inboxCategories: false, inboxCategoriesChosen: true, conversations: true, conversationsChosen: true }, { inboxCategories: false, inboxCategoriesChosen: true, conversations: true, conversationsChosen: true }],
    ["explicitly not chosen", { inboxCategories: true, inboxCategoriesChosen: false, conversations: false, conversationsChosen: false }, {}],
    [
      "malformed keys are left out",
      { unreadCount: "all", replyPosition: "bottom", linkResolve: "sometimes", linkCleaning: "yes", mutedSince: { a: 1, b: "x", c: Infinity }, quickReplies: ["a", 2], labels: [{ id: "l", name: "L" }, { id: 1 }], categoryRules: [{}, 3], blockedSenders: ["B@x.org", "bad", "b@x.org", "@a.org"] },
      { replyPosition: "bottom", mutedSince: { a: 1 }, quickReplies: ["a"], labels: [{ id: "l", name: "L" }], categoryRules: [{}], blockedSenders: ["@a.org", "b@x.org"] },
    ],
  ])("%s", (_n, saved, expected) => {
    expect(normalizePrefs(saved)).toEqual(expected);
  });
});

describe("loading and saving", () => {
  it("migrates the legacy keys on a first run: one save with every key in order, local null, keys gone", async () => {
    localStorage.setItem(LEGACY_KEYS.alwaysShowRemoteImages, "1");
    localStorage.setItem(LEGACY_KEYS.trustedSenders, JSON.stringify(["a@Shop.example", "b@shop.example", "c@news.example"]));
    localStorage.setItem(LEGACY_KEYS.quickReplies, JSON.stringify(["Thanks!"]));
    localStorage.setItem(LEGACY_KEYS.linkConfirm, "0");
    resetPrefsStore();
    const shell = installFakeShell().on("get_prefs", null).on("set_prefs", null);
    await startPrefsSync();
    const calls = setPrefsCalls(shell);
    expect(calls).toHaveLength(1);
    expect(Object.keys(calls[0].prefs)).toEqual([...SYNCED_KEYS]);
    expect(calls[0].local).toBeNull();
    expect(calls[0].prefs).toMatchObject({
      alwaysShowRemoteImages: true,
      trustedDomains: ["shop.example", "news.example"],
      quickReplies: ["Thanks!"],
      linkConfirm: false,
      linkCleaning: true,
      remoteImagesMode: "proxy",
    });
    for (const key of Object.values(LEGACY_KEYS)) expect(localStorage.getItem(key)).toBeNull();
  });

  it("keeps the legacy keys when the first save fails", async () => {
    localStorage.setItem(LEGACY_KEYS.alwaysShowRemoteImages, "1");
    resetPrefsStore();
    installFakeShell().on("get_prefs", null).on("set_prefs", () => {
      throw "disk full";
    });
    await startPrefsSync();
    expect(localStorage.getItem(LEGACY_KEYS.alwaysShowRemoteImages)).toBe("1");
  });

  it("applies a loaded object without saving, then saves a burst of changes once after 400 ms", async () => {
    const shell = installFakeShell().on("get_prefs", { linkCleaning: false, labels: [] }).on("set_prefs", null);
    await startPrefsSync();
    expect(usePrefsStore.getState().linkCleaning).toBe(false);
    expect(setPrefsCalls(shell)).toHaveLength(0);
    usePrefsStore.getState().setLinkConfirm(false);
    await settle(300);
    usePrefsStore.getState().setShowReceipts(true);
    await settle(399);
    expect(setPrefsCalls(shell)).toHaveLength(0);
    await settle(1);
    expect(setPrefsCalls(shell)).toHaveLength(1);
    expect(setPrefsCalls(shell)[0].prefs).toMatchObject({ linkConfirm: false, showReceipts: true, linkCleaning: false });
    expect(usePrefsStore.getState().unsaved).toBe(false);
  });

  it("does nothing when get_prefs fails: no save, no automatic saving", async () => {
    const shell = installFakeShell().on("get_prefs", () => {
      throw "locked";
    });
    await startPrefsSync();
    usePrefsStore.getState().setLinkConfirm(false);
    await settle(1000);
    expect(setPrefsCalls(shell)).toHaveLength(0);
  });

  it("keeps a failed save unsaved with one notice, retries on a growing timer, and keeps the pending additions", async () => {
    let fail = true;
    const shell = installFakeShell()
      .on("get_prefs", {})
      .on("set_prefs", () => {
        if (fail) throw "database is locked";
        return null;
      });
    await startPrefsSync();
    const shown: string[] = [];
    const stop = useToastStore.subscribe((st, prev) => {
      for (const t of st.toasts) if (!prev.toasts.includes(t)) shown.push(`${t.tone}: ${t.text}`);
    });
    usePrefsStore.getState().blockSender("x@spam.example", true);
    await settle(400);
    expect(usePrefsStore.getState().unsaved).toBe(true);
    expect(shown).toEqual(["error: Failed: database is locked"]);
    expect(usePrefsStore.getState().pendingLocal.blockedSenders).toEqual(["x@spam.example"]);
    await settle(2000);
    await settle(4000);
    expect(setPrefsCalls(shell)).toHaveLength(3);
    expect(shown).toHaveLength(1);
    stop();
    fail = false;
    await settle(8000);
    const calls = setPrefsCalls(shell);
    expect(calls).toHaveLength(4);
    expect(calls[3].local).toEqual({ trustedDomains: [], blockedSenders: ["x@spam.example"], mutedThreads: [], mutedSince: {} });
    expect(usePrefsStore.getState()).toMatchObject({ unsaved: false, pendingLocal: { blockedSenders: [] } });
  });

  it("keeps pending additions that arrived while the save carrying the older ones ran", async () => {
    let release: () => void = () => undefined;
    const shell = installFakeShell()
      .on("get_prefs", {})
      .on("set_prefs", () => new Promise<null>((r) => (release = () => r(null))));
    await startPrefsSync();
    usePrefsStore.getState().trustDomain("a.example", true);
    await settle(400);
    usePrefsStore.getState().trustDomain("b.example", true);
    release();
    await settle(0);
    expect(usePrefsStore.getState().pendingLocal.trustedDomains).toEqual(["a.example", "b.example"]);
    await settle(400);
    release();
    await settle(0);
    expect(setPrefsCalls(shell)[1].local).toMatchObject({ trustedDomains: ["a.example", "b.example"] });
    expect(usePrefsStore.getState().pendingLocal.trustedDomains).toEqual([]);
  });

  it("adds a label with the palette colour and saves it at once", async () => {
    vi.spyOn(crypto, "randomUUID").mockReturnValue("11111111-2222-3333-4444-555555555555");
    const shell = installFakeShell().on("get_prefs", {}).on("set_prefs", null);
    await startPrefsSync();
    expect(await addLabel("   ")).toBeNull();
    const label = await addLabel(`  ${"x".repeat(50)} `);
    expect(label).toEqual({ id: "11111111-2222-3333-4444-555555555555", name: "x".repeat(40), color: LABEL_PALETTE[0] });
    expect(setPrefsCalls(shell)).toHaveLength(1);
    expect(withLabel([{ uid: 1, accountId: "a", labels: ["z"] }, { uid: 1, accountId: "b" }, { uid: 2 }], 1, "a", "m", true)).toEqual([
      { uid: 1, accountId: "a", labels: ["m", "z"] },
      { uid: 1, accountId: "b" },
      { uid: 2 },
    ]);
  });
});

describe("default quick replies", () => {
  const defaults = (lang: "en" | "fr" | "de") => textsFor(lang).lib.settings.quickReplies;
  afterEach(() => useLanguageStore.getState().setChoice("auto"));

  it("come from the language in force when the user has none of their own", async () => {
    useLanguageStore.getState().setChoice("fr");
    resetPrefsStore();
    expect(usePrefsStore.getState().quickReplies).toEqual(defaults("fr"));
    // A first run saves them in that language.
    const shell = installFakeShell().on("get_prefs", null).on("set_prefs", null);
    await startPrefsSync();
    expect(setPrefsCalls(shell)[0].prefs.quickReplies).toEqual(defaults("fr"));
  });

  it.each([
    ["the English defaults a first start stored", defaults("en"), defaults("fr")],
    ["the German defaults", defaults("de"), defaults("fr")],
    ["the user's own replies", ["Merci, je regarde."], ["Merci, je regarde."]],
    ["defaults the user reordered", [...defaults("en")].reverse(), [...defaults("en")].reverse()],
  ])("loaded as %s, show as they should in French", async (_what, stored, shown) => {
    useLanguageStore.getState().setChoice("fr");
    installFakeShell().on("get_prefs", { quickReplies: stored }).on("set_prefs", null);
    await startPrefsSync();
    expect(usePrefsStore.getState().quickReplies).toEqual(shown);
  });

  it("follow a change of language, saved, while the user never edited them; edited ones stay", async () => {
    useLanguageStore.getState().setChoice("en");
    const shell = installFakeShell().on("get_prefs", { quickReplies: defaults("en") }).on("set_prefs", null);
    await startPrefsSync();
    useLanguageStore.getState().setChoice("de");
    expect(usePrefsStore.getState().quickReplies).toEqual(defaults("de"));
    await settle(400);
    expect(setPrefsCalls(shell).at(-1)?.prefs.quickReplies).toEqual(defaults("de"));

    usePrefsStore.getState().setQuickReplies(["Danke!", ...defaults("de")]);
    useLanguageStore.getState().setChoice("fr");
    expect(usePrefsStore.getState().quickReplies).toEqual(["Danke!", ...defaults("de")]);
  });
});

describe("device sync", () => {
  it("leaves this device's own entries out for other devices and keeps its mutes on receipt", async () => {
    installFakeShell()
      .on("get_prefs", {})
      .on("set_prefs", null)
      .on("get_local_prefs", { trustedDomains: ["mine.example"], blockedSenders: ["@me.example"], mutedThreads: ["t-here"], mutedSince: { "t-here": 5 } });
    await startPrefsSync();
    await expect(
      preparePrefsForDevices({ trustedDomains: ["mine.example", "all.example"], blockedSenders: ["@me.example"], mutedThreads: ["t-here", "t"], mutedSince: { "t-here": 5, t: 6 } }),
    ).resolves.toEqual({ trustedDomains: ["all.example"], blockedSenders: [], mutedThreads: ["t"], mutedSince: { t: 6 } });
    await applyPrefsFromDevices({ mutedThreads: ["t"], mutedSince: { t: 6 }, linkConfirm: false });
    expect(usePrefsStore.getState()).toMatchObject({ mutedThreads: ["t", "t-here"], mutedSince: { t: 6, "t-here": 5 }, linkConfirm: false });
    expect(await flushPrefs()).toBe(true);
  });
});
