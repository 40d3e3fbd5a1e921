import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { confirm } from "../lib/confirm";
import { throttle } from "../app/nudge";
import { selectActiveAccount, useAccountStore, isGoogleAccount } from "./accounts";
import { useToastStore, toast } from "./toasts";
import { useUiStore } from "./ui";

const initialUi = useUiStore.getState();
const initialAccounts = useAccountStore.getState();
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  useAccountStore.setState(initialAccounts, true);
  useToastStore.setState({ toasts: [] });
});

describe("UI store", () => {
  it.each([
    [undefined, "mail", false],
    ["storage", "app", true],
    ["links", "privacy", true],
    ["service", "account", true],
    ["contacts", "contacts", true],
    ["certificates", "account", true],
  ])("openSettings(%s) opens %s", (tab, expected, deep) => {
    useUiStore.getState().openSettings(tab);
    expect(useUiStore.getState()).toMatchObject({ settingsOpen: true, settingsTab: expected, settingsDeep: deep });
  });

  it.each([
    ["certificates", "certificates"],
    ["devices", "devices"],
    ["account", null],
    [undefined, null],
  ])("openSettings(%s) aims at the section %s", (name, section) => {
    useUiStore.getState().openSettings(name);
    expect(useUiStore.getState().settingsSection).toBe(section);
  });

  it("keeps the same categoryUnread object for an equal value", () => {
    useUiStore.getState().setCategoryUnread({ primary: 2 });
    const before = useUiStore.getState().categoryUnread;
    const listener = vi.fn();
    const stop = useUiStore.subscribe(listener);
    useUiStore.getState().setCategoryUnread({ primary: 2 });
    stop();
    expect(listener).not.toHaveBeenCalled();
    expect(useUiStore.getState().categoryUnread).toBe(before);
  });

  it("opens and closes the composer with its seed, and account settings close the menu", () => {
    const ui = useUiStore.getState();
    ui.openComposer({ to: ["a@b.c"] });
    expect(useUiStore.getState()).toMatchObject({ composerOpen: true, composerReplyTo: { to: ["a@b.c"] } });
    ui.closeComposer();
    expect(useUiStore.getState()).toMatchObject({ composerOpen: false, composerReplyTo: null });
    ui.toggleAccountMenu();
    ui.openAccountSettings("a1");
    expect(useUiStore.getState()).toMatchObject({ settingsAccountId: "a1", accountMenuOpen: false });
  });
});

describe("account store", () => {
  const A = { id: "a", email: "a@x.org" };
  const B = { id: "b", email: "b@x.org", authMethod: "oauth" as const, provider: "google" };

  it("loads the list, keeps the active account, and keeps the list on failure", async () => {
    const shell = installFakeShell().on("get_accounts", [A, B]);
    await useAccountStore.getState().load();
    expect(useAccountStore.getState()).toMatchObject({ activeId: "a", loading: false, error: null });
    useAccountStore.getState().setActive("b");
    await useAccountStore.getState().load();
    expect(useAccountStore.getState().activeId).toBe("b");
    shell.on("get_accounts", () => {
      throw "database: locked";
    });
    await useAccountStore.getState().load();
    expect(useAccountStore.getState()).toMatchObject({ accounts: [A, B], error: "database: locked", loading: false });
    expect(selectActiveAccount(useAccountStore.getState())).toBe(B);
    expect([isGoogleAccount(A), isGoogleAccount(B)]).toEqual([false, true]);
  });

  it("removes an account everywhere only after the back end agreed", async () => {
    const shell = installFakeShell().on("delete_account", () => {
      throw "not found: account";
    });
    useAccountStore.setState({ accounts: [A, B], activeId: "a", needsReauth: ["a"], unreachable: ["a"] });
    useAccountStore.getState().setRefused({ id: "a", certificate: true, message: "TLS" });
    await expect(useAccountStore.getState().remove("a")).rejects.toBe("not found: account");
    expect(useAccountStore.getState().accounts).toHaveLength(2);
    shell.on("delete_account", null);
    await useAccountStore.getState().remove("a");
    expect(useAccountStore.getState()).toMatchObject({
      accounts: [B],
      activeId: "b",
      needsReauth: [],
      unreachable: [],
      refused: [],
    });
    expect(shell.callsOf("delete_account")[1].args).toEqual({ id: "a" });
  });

  it("tracks reachability, refusals and sign-in problems once per account", () => {
    const s = () => useAccountStore.getState();
    s().setReachable("a", false);
    s().setReachable("a", false);
    s().setRefused({ id: "a", certificate: false, message: "one" });
    s().setRefused({ id: "b", certificate: false, message: "two" });
    s().setRefused({ id: "a", certificate: true, message: "three" });
    expect(s().unreachable).toEqual(["a"]);
    expect(s().refused.map((r) => r.message)).toEqual(["two", "three"]);
    s().setReachable("a", true);
    expect(s()).toMatchObject({ unreachable: [], refused: [{ id: "b" }] });
    s().markNeedsReauth("b");
    expect(s().needsReauth).toEqual(["b"]);
    s().clearReauth("b");
    expect(s()).toMatchObject({ needsReauth: [], refused: [] });
  });
});

describe("notices", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const texts = () => useToastStore.getState().toasts.map((t) => t.text);

  it("shows at most three, the newest last", () => {
    ["1", "2", "3", "4"].forEach((t) => toast(t));
    expect(texts()).toEqual(["2", "3", "4"]);
  });

  it.each([
    ["info", {}, 3500],
    ["error", { tone: "error" as const }, 6000],
    ["action", { action: { label: "Undo", run: () => undefined } }, 10000],
    ["given", { tone: "error" as const, durationMs: 15000 }, 15000],
  ])("a %s notice lasts its duration", (_n, options, ms) => {
    toast("x", options);
    vi.advanceTimersByTime(ms - 1);
    expect(texts()).toEqual(["x"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it("holding stops the timer and releasing restarts the whole duration", () => {
    const id = toast("x");
    vi.advanceTimersByTime(3000);
    useToastStore.getState().hold(id);
    vi.advanceTimersByTime(10000);
    expect(texts()).toEqual(["x"]);
    useToastStore.getState().release(id);
    vi.advanceTimersByTime(3499);
    expect(texts()).toEqual(["x"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });
});

describe("confirmation", () => {
  it.each([
    ["system buttons, OK", undefined, "Ok", "OkCancel", true],
    ["system buttons, Cancel", "Title", "Cancel", "OkCancel", false],
    ["custom OK pressed", { okLabel: "Delete" }, "Delete", { OkCancelCustom: ["Delete", "Cancel"] }, true],
    ["custom Cancel pressed", { okLabel: "Delete" }, "Cancel", { OkCancelCustom: ["Delete", "Cancel"] }, false],
    ["custom, box answers Ok", { okLabel: "Delete", kind: "warning" as const }, "Ok", { OkCancelCustom: ["Delete", "Cancel"] }, false],
  ])("%s", async (_n, options, answer, buttons, expected) => {
    const shell = installFakeShell().on("plugin:dialog|message", answer);
    await expect(confirm("Delete it?", options)).resolves.toBe(expected);
    expect(shell.calls[0].args).toMatchObject({ message: "Delete it?", buttons });
  });
});

describe("watcher nudge throttle", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("lets one call through per window and schedules one for its end", () => {
    const fn = vi.fn();
    const t = throttle(fn, 30000);
    t();
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10000);
    t();
    t();
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(20000);
    expect(fn).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(30000);
    t();
    expect(fn).toHaveBeenCalledTimes(3);
  });
});
