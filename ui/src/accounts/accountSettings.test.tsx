import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { setNarrow } from "../testing/deferred";
import { useAccountStore, type Account } from "../stores/accounts";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { AccountSettingsDialog } from "./AccountSettingsDialog";
import { excerpt, type Signature } from "./SignaturesSection";
import { fromPreview } from "./SenderNameSection";
import { percentOf } from "./OfflineSection";

let shell: FakeShell;
let signatures: Signature[];

const editor = () => within(document.querySelector<HTMLElement>("section[aria-labelledby='acc-sig-editor']")!);

const IMAP: Account = { id: "a", email: "me@example.org", displayName: null, protocol: "imap" };

function sig(id: string, over: Partial<Signature> = {}): Signature {
  return { id, accountId: "a", name: `Sig ${id}`, body: `-- \n${id}`, isDefault: false, createdAt: 10, ...over };
}

function open(account: Account = IMAP) {
  useAccountStore.setState({ accounts: [account], activeId: account.id, loading: false });
  useUiStore.setState({ settingsAccountId: account.id });
  return render(<AccountSettingsDialog />);
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  useToastStore.setState({ toasts: [] });
  signatures = [];
  shell = installFakeShell()
    .on("list_signatures", () => signatures)
    .on("mailbox_cache_counts", [120, 80])
    .on("mailbox_download_running", false)
    .on("set_display_name", (a: { name: string }) => ({ ...IMAP, displayName: a.name }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("sender name", () => {
  it.each([
    ["an account without a name, a name of spaces", null, "   ", true],
    ["an account without a name, a real name", null, "Me", false],
    ["the same name with outer spaces", "Me", " Me ", true],
    ["a changed name", "Me", "Me Too", false],
    ["clearing a name", "Me", "", false],
  ])("%s: Save disabled %s", async (_n, current, typed, disabled) => {
    open({ ...IMAP, displayName: current });
    fireEvent.change(screen.getByRole("textbox", { name: "Sender name" }), { target: { value: typed } });
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", disabled);
  });

  it.each([
    ["  Anne \t Martin ", "me@example.org", "Anne Martin <me@example.org>"],
    ["   ", "me@example.org", "me@example.org"],
  ])("previews %j as %s", (name, address, want) => {
    expect(fromPreview(name, address)).toBe(want);
  });

  it("saves the field as typed, takes the answer into the store and says so", async () => {
    open();
    fireEvent.change(screen.getByRole("textbox", { name: "Sender name" }), { target: { value: " Anne " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(useAccountStore.getState().accounts[0].displayName).toBe(" Anne "));
    expect(shell.callsOf("set_display_name")[0].args).toEqual({ accountId: "a", name: " Anne " });
    expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual(['Your emails will be sent as "Anne".']);
  });

  it("a failed save shows its text under the field", async () => {
    shell.on("set_display_name", () => {
      throw "disk full";
    });
    open();
    fireEvent.change(screen.getByRole("textbox", { name: "Sender name" }), { target: { value: "Anne" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("disk full"));
    expect(useAccountStore.getState().accounts[0].displayName).toBeNull();
  });
});

describe("signatures", () => {
  it("shows an empty list with its link, and a listing failure above an empty list", async () => {
    const { unmount } = open();
    await screen.findByText("No signatures for this account.");
    unmount();
    shell.on("list_signatures", () => {
      throw "no database";
    });
    open();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("no database"));
  });

  it("removing the only default's flag saves it without the flag, leaving no default", async () => {
    signatures = [sig("s1", { isDefault: true })];
    shell.on("save_signature", (a: { signature: Signature }) => {
      signatures = [a.signature];
      return null;
    });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Remove as default" }));
    await screen.findByRole("button", { name: "Set as default" });
    expect(shell.callsOf("save_signature")[0].args).toEqual({ signature: { ...sig("s1"), isDefault: false } });
    expect(shell.callsOf("set_default_signature")).toHaveLength(0);
    expect(screen.queryByText("Default")).toBeNull();
  });

  it("the star of another signature makes it the default through the back end", async () => {
    signatures = [sig("s1", { isDefault: true }), sig("s2")];
    shell.on("set_default_signature", null);
    open();
    const row = await screen.findByText("Sig s2");
    fireEvent.click(within(row.closest("li")!).getByRole("button", { name: "Set as default" }));
    await waitFor(() => expect(shell.callsOf("set_default_signature")).toHaveLength(1));
    expect(shell.callsOf("set_default_signature")[0].args).toEqual({ accountId: "a", id: "s2" });
    await waitFor(() => expect(shell.callsOf("list_signatures")).toHaveLength(2));
  });

  it("the editor needs a name and a body, then saves a new one with empty id and zero time", async () => {
    shell.on("save_signature", null);
    open();
    fireEvent.click(await screen.findByRole("button", { name: "New" }));
    fireEvent.change(editor().getByLabelText("Name"), { target: { value: "  Work " } });
    fireEvent.click(editor().getByRole("button", { name: "Save" }));
    expect(editor().getByRole("alert").textContent).toBe("Name and content required.");
    fireEvent.change(screen.getByLabelText("Content"), { target: { value: "-- \nAnne\n" } });
    fireEvent.click(editor().getByRole("button", { name: "Save" }));
    await screen.findByRole("button", { name: "New" });
    expect(shell.callsOf("save_signature")[0].args).toEqual({
      signature: { id: "", accountId: "a", name: "Work", body: "-- \nAnne\n", isDefault: true, createdAt: 0 },
    });
  });

  it.each([
    { name: "the account's first signature", before: [] as Signature[], checked: true },
    { name: "a second one beside the default", before: [sig("s1", { isDefault: true })], checked: false },
    { name: "a second one beside one without the flag", before: [sig("s1")], checked: false },
  ])("a new signature starts as the default only as the account's first: $name", async ({ before, checked }) => {
    signatures = before;
    shell.on("save_signature", null);
    open();
    fireEvent.click(await screen.findByRole("button", { name: "New" }));
    const box = editor().getByLabelText<HTMLInputElement>("Use as default for this account");
    expect(box.checked).toBe(checked);
    fireEvent.change(editor().getByLabelText("Name"), { target: { value: "Home" } });
    fireEvent.change(editor().getByLabelText("Content"), { target: { value: "-- \nA\n" } });
    fireEvent.click(editor().getByRole("button", { name: "Save" }));
    await screen.findByRole("button", { name: "New" });
    expect(shell.callsOf("save_signature")[0].args).toMatchObject({ signature: { name: "Home", isDefault: checked } });
  });

  it("editing keeps the signature's id and creation time; a failure stays in the editor", async () => {
    signatures = [sig("s1", { createdAt: 77 })];
    shell.on("save_signature", () => {
      throw "too long";
    });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    fireEvent.change(editor().getByLabelText("Name"), { target: { value: "Renamed" } });
    fireEvent.click(editor().getByRole("button", { name: "Save" }));
    await waitFor(() => expect(editor().getByRole("alert").textContent).toBe("too long"));
    expect(shell.callsOf("save_signature")[0].args).toMatchObject({ signature: { id: "s1", createdAt: 77, name: "Renamed" } });
    expect(screen.getByRole("heading", { name: "Edit signature" })).toBeTruthy();
  });

  it("delete asks first and does nothing when refused", async () => {
    signatures = [sig("s1")];
    shell.on("delete_signature", null);
    const ask = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    expect(ask).toHaveBeenCalledWith('Delete the signature "Sig s1"?');
    expect(shell.callsOf("delete_signature")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(shell.callsOf("delete_signature")[0]?.args).toEqual({ id: "s1" }));
  });

  it.each([
    ["short", "short"],
    ["x".repeat(240), "x".repeat(240)],
    ["x".repeat(241), "x".repeat(240) + "…"],
  ])("excerpt of a %#th body", (body, want) => {
    expect(excerpt(body)).toBe(want);
  });
});

describe("offline download", () => {
  const progress = (over: Record<string, unknown>) => ({
    accountId: "a",
    phase: "bodies",
    folder: "INBOX",
    folderIndex: 0,
    folderCount: 3,
    done: 1,
    total: 3,
    error: null,
    ...over,
  });

  it("a POP3 account shows no download buttons", async () => {
    open({ ...IMAP, protocol: "pop3" });
    await screen.findByText("POP3 account: fetched messages are already all on this device.");
    expect(screen.queryByRole("button", { name: "Download everything" })).toBeNull();
  });

  it("two progress events 500 ms apart read the counts again once; a final phase always does", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    open();
    await act(async () => undefined);
    expect(screen.getByText("Cached: 120 messages, 80 of them readable offline.")).toBeTruthy();
    await waitFor(() => expect(shell.listeners("mail:download")).toBe(1));
    const before = shell.callsOf("mailbox_cache_counts").length;
    vi.setSystemTime(1_003_000);
    act(() => shell.emit("mail:download", progress({})));
    vi.setSystemTime(1_003_500);
    act(() => shell.emit("mail:download", progress({ done: 2 })));
    expect(shell.callsOf("mailbox_cache_counts").length - before).toBe(1);
    expect(screen.getByText("INBOX (1/3) — contents: 2 / 3")).toBeTruthy();
    act(() => shell.emit("mail:download", progress({ accountId: "other", phase: "done" })));
    expect(shell.callsOf("mailbox_cache_counts").length - before).toBe(1);
    act(() => shell.emit("mail:download", progress({ phase: "done" })));
    expect(shell.callsOf("mailbox_cache_counts").length - before).toBe(2);
    expect(screen.getByText("The whole mailbox is on this device.")).toBeTruthy();
  });

  it("a failed start returns the button; a running download offers Stop", async () => {
    shell.on("start_mailbox_download", () => {
      throw "busy";
    });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Download everything" }));
    await screen.findByRole("button", { name: "Download everything" });
    shell.on("start_mailbox_download", null).on("cancel_mailbox_download", null);
    fireEvent.click(screen.getByRole("button", { name: "Download everything" }));
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await waitFor(() => expect(shell.callsOf("cancel_mailbox_download")[0]?.args).toEqual({ accountId: "a" }));
  });

  it("reads the running flag when it opens, so a download going on shows Stop", async () => {
    shell.on("mailbox_download_running", true);
    open();
    await screen.findByRole("button", { name: "Stop" });
  });

  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [5, 0, 0],
  ])("%i of %i is %i percent", (done, total, want) => {
    expect(percentOf(done, total)).toBe(want);
  });

  it("is absent in the bridge's browser client", async () => {
    window.__VELTA_WEB_BRIDGE__ = true;
    open();
    await screen.findByText("No signatures for this account.");
    expect(screen.queryByText("The whole mailbox on this device")).toBeNull();
  });
});

describe("dialog", () => {
  it("closes by its button and stays shut for an account that no longer exists", async () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(useUiStore.getState().settingsAccountId).toBeNull();
    useUiStore.setState({ settingsAccountId: "gone" });
    render(<AccountSettingsDialog />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
