import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useServiceAccountStore } from "../stores/serviceAccount";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import type { AttachmentEntry } from "./message";
import { packageName, TransferDialog } from "./TransferDialog";

let shell: FakeShell;
let attached: AttachmentEntry[] = [];
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function mount(firstTo = "Bob@Y.org") {
  attached = [];
  render(<TransferDialog firstTo={firstTo} onClose={() => undefined} onAttach={(a) => attached.push(a)} />);
  await flush();
}

async function fill() {
  fireEvent.click(screen.getByRole("button", { name: "Choose files" }));
  await flush();
  fireEvent.click(screen.getByRole("button", { name: "Add" }));
}

const initialStore = useServiceAccountStore.getState();
const identity = (fingerprint: string, keyFingerprint: string, email: string) => ({ fingerprint, keyFingerprint, email, createdAt: "2026-01-01T00:00:00+00:00", bundle: {} });

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useServiceAccountStore.setState(initialStore, true);
  shell = installFakeShell()
    .on("list_vltr_identities", [identity("FP1", "K1", "me@corp.com")])
    .on("get_directory_status", { baseUrl: "https://dir", loggedIn: false, accountId: null })
    .on("plugin:dialog|open", ["/home/me/plan.v2.pdf"])
    .on("plugin:path|resolve_directory", (a: unknown) => ((a as { directory: string }).directory === "appCache" ? "/home/me/.cache/corvane" : "/tmp"))
    .on("plugin:path|join", (a: unknown) => (a as { paths: string[] }).paths.join("/"))
    .on("lookup_recipient", { bundles: ["B1", "B2"] })
    .on("create_transfer_package", null);
});

describe("encrypted file", () => {
  it.each([
    [["/a/report.final.pdf"], "report.final.vltr"],
    [["C:\\docs\\notes"], "notes.vltr"],
    [["/a/x.pdf", "/a/y.pdf"], "veltatransfert-2-files.vltr"],
  ])("package of %j is named %s", (files, want) => {
    expect(packageName(files, (n) => `veltatransfert-${n}-files.vltr`)).toBe(want);
  });

  it("writes the package under a random name in the application's own cache, never the shared temporary folder", async () => {
    await mount();
    await fill();
    fireEvent.click(screen.getByRole("button", { name: "Encrypt and attach" }));
    await flush();
    const args = shell.callsOf("create_transfer_package")[0].args as { filePaths: string[]; recipientBundles: string[]; signerFingerprint: string; outputPath: string };
    expect(args.filePaths).toEqual(["/home/me/plan.v2.pdf"]);
    expect(args.recipientBundles).toEqual(["B1", "B2"]);
    expect(args.signerFingerprint).toBe("FP1");
    expect(args.outputPath).toMatch(/^\/home\/me\/\.cache\/corvane\/outgoing-transfers\/[0-9a-f-]{36}\.vltr$/);
    expect(shell.callsOf("plugin:path|resolve_directory").map((c) => c.args)).toEqual([{ directory: "appCache" }]);
    expect(shell.callsOf("lookup_recipient")[0].args).toEqual({ email: "bob@y.org" });
    expect(attached).toEqual([{ name: "plan.v2.vltr", mime: "application/octet-stream", path: args.outputPath, size: 0 }]);
  });

  it("two packages never share a path", async () => {
    await mount();
    await fill();
    fireEvent.click(screen.getByRole("button", { name: "Encrypt and attach" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Encrypt and attach" }));
    await flush();
    const [a, b] = shell.callsOf("create_transfer_package").map((c) => (c.args as { outputPath: string }).outputPath);
    expect(a).not.toBe(b);
  });

  it.each([
    ["bob", "Invalid email address."],
    ["bob@y.org", "This recipient has already been added."],
  ])("recipient %s is refused", async (typed, message) => {
    await mount("bob@y.org");
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Recipients" }), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(screen.getByRole("alert").textContent).toBe(message);
  });

  it("a failed lookup keeps the dialog with its error and attaches nothing", async () => {
    shell.on("lookup_recipient", () => {
      throw "no published key for bob@y.org";
    });
    await mount();
    await fill();
    fireEvent.click(screen.getByRole("button", { name: "Encrypt and attach" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("no published key for bob@y.org");
    expect(shell.callsOf("create_transfer_package")).toHaveLength(0);
    expect(attached).toEqual([]);
  });

  it("without a transfer identity it says so and cannot submit", async () => {
    shell.on("list_vltr_identities", []);
    await mount();
    await fill();
    expect(screen.getByText(/You have no transfer key yet/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Encrypt and attach" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("offers only the account key's identities once the store knows the key, all of them otherwise", async () => {
    shell
      .on("list_vltr_identities", [identity("FP-OLD", "K-OLD", "old@corp.com"), identity("FP1", "K1", "me@corp.com"), identity("FP2", "K1", "me@home.org")])
      .on("get_directory_status", { baseUrl: "https://dir", loggedIn: true, accountId: "acct" })
      .on("directory_me", { accountId: "acct", key: null, previousKeys: [], addresses: [] })
      .on("get_account_key", { published: true, onDevice: true, keyFingerprint: "K1", addresses: [], legacy: [] });
    await mount();
    await flush();
    const options = () => Array.from(screen.getByRole("combobox", { name: "Signed by" }).querySelectorAll("option")).map((o) => o.value);
    expect(options()).toEqual(["FP1", "FP2"]);
    // The dialog asked the store to load afresh rather than listing by itself.
    expect(shell.callsOf("list_vltr_identities")).toHaveLength(1);
    act(() => useServiceAccountStore.setState({ accountKey: null, account: null }));
    expect(options()).toEqual(["FP-OLD", "FP1", "FP2"]);
    // The account key lives on another device only: the directory's fingerprint still rules out the others.
    act(() =>
      useServiceAccountStore.setState({
        accountKey: { published: true, onDevice: false, keyFingerprint: null, addresses: [], legacy: [] },
        account: { accountId: "acct", key: { ed25519: "E", emails: [], keyFingerprint: "K-ELSEWHERE" }, previousKeys: [], addresses: [] },
      }),
    );
    expect(screen.queryByRole("combobox", { name: "Signed by" })).toBeNull();
    expect(screen.getByText(/You have no transfer key yet/)).toBeTruthy();
  });

  it("lists the identities a sign-in restores while the dialog is open, and keeps them after one that restores none", async () => {
    const restored = [identity("FP-NEW", "K2", "me@corp.com")];
    let outcome = "restored";
    shell
      .on("directory_login", () => {
        shell.on("list_vltr_identities", restored);
        return { outcome, keys: 1, detail: null };
      })
      .on("directory_me", { accountId: "acct", key: null, previousKeys: [], addresses: [] })
      .on("get_account_key", { published: true, onDevice: true, keyFingerprint: "K2", addresses: [], legacy: [] });
    await mount();
    const options = () => Array.from(screen.getByRole("combobox", { name: "Signed by" }).querySelectorAll("option")).map((o) => o.value);
    expect(options()).toEqual(["FP1"]);
    shell.on("get_directory_status", { baseUrl: "https://dir", loggedIn: true, accountId: "acct" });
    await act(async () => void (await useServiceAccountStore.getState().login("me@corp.com", "secret-pass")));
    expect(options()).toEqual(["FP-NEW"]);
    const reads = shell.callsOf("list_vltr_identities").length;
    outcome = "none";
    await act(async () => void (await useServiceAccountStore.getState().login("me@corp.com", "secret-pass")));
    expect(shell.callsOf("list_vltr_identities")).toHaveLength(reads);
  });

  it("'Manage my keys' opens the account settings tab", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Manage my keys" }));
    expect(useUiStore.getState().settingsOpen).toBe(true);
    expect(useUiStore.getState().settingsTab).toBe("account");
  });
});
