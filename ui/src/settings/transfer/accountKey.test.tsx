import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { useServiceAccountStore, type AccountKeyStatus, type VltrIdentityView } from "../../stores/serviceAccount";
import { AccountKeyPanel } from "./AccountKeyPanel";
import { KeyReceiveFlow } from "./KeyReceiveFlow";
import { KeySendForm } from "./KeySendForm";
import { oldKeyGroups } from "./OldKeys";

let shell: FakeShell;
let status: AccountKeyStatus;
const flush = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const identity = (fingerprint: string, keyFingerprint: string, email: string, ed25519 = "ed-" + keyFingerprint): VltrIdentityView => ({
  fingerprint,
  keyFingerprint,
  email,
  createdAt: "2026-01-01T00:00:00Z",
  bundle: { email, fingerprint, encryption: { x25519: "", mlkem768: "" }, signing: { ed25519, mldsa65: "" }, selfSig: "" },
});

beforeEach(() => {
  vi.useFakeTimers();
  useLanguageStore.getState().setChoice("en");
  status = { published: true, onDevice: true, keyFingerprint: "KKKK KKKK KKKK KKKK 1111 2222 3333 4444", addresses: [{ email: "a@x.org", published: true }], legacy: [] };
  shell = installFakeShell()
    .on("get_directory_status", { baseUrl: "x", loggedIn: true, accountId: "acct" })
    .on("directory_me", { accountId: "acct", key: null, previousKeys: [{ ed25519: "ed-OLD", retiredAt: "2026-12-19T09:30:00Z" }], addresses: [] })
    .on("get_account_key", () => status)
    .on("list_vltr_identities", () => [identity("F-A", status.keyFingerprint ?? "", "a@x.org")])
    .on("setup_account_key", () => status)
    .on("delete_vltr_identity", null);
  useServiceAccountStore.setState({ directory: null, accountKey: null, account: null, identities: [], loaded: false });
});
afterEach(() => vi.useRealTimers());

describe("the account key panel", () => {
  it("publishes a newly verified address by itself, once per set of unpublished addresses", async () => {
    status = { ...status, addresses: [{ email: "a@x.org", published: true }, { email: "b@x.org", published: false }] };
    const view = render(<AccountKeyPanel />);
    await flush();
    expect(shell.callsOf("setup_account_key").map((c) => c.args)).toEqual([{ replace: false }]);
    expect(screen.getByText("1111 2222 3333 4444")).toBeTruthy();
    await flush(5000);
    expect(shell.callsOf("setup_account_key")).toHaveLength(1);
    // Reopening forgets the last signature acted on.
    view.unmount();
    render(<AccountKeyPanel />);
    await flush();
    expect(shell.callsOf("setup_account_key")).toHaveLength(2);
  });

  it("replaces only after the confirmation", async () => {
    let answer = "Cancel";
    shell.on("plugin:dialog|message", () => answer);
    render(<AccountKeyPanel />);
    await flush();
    fireEvent.click(screen.getByText("Replace the key…"));
    await flush();
    expect(shell.callsOf("setup_account_key")).toHaveLength(0);
    answer = "Ok";
    fireEvent.click(screen.getByText("Replace the key…"));
    await flush();
    expect((shell.callsOf("plugin:dialog|message")[1].args as Record<string, unknown>).title).toBe("Replace the account key");
    expect(shell.callsOf("setup_account_key").map((c) => c.args)).toEqual([{ replace: true }]);
  });

  it("without a verified address the creation is disabled; a key elsewhere offers to receive it", async () => {
    status = { published: false, onDevice: false, keyFingerprint: null, addresses: [], legacy: [] };
    const view = render(<AccountKeyPanel />);
    await flush();
    expect((screen.getByText("Create the account key") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Verify an address on the account first.")).toBeTruthy();
    view.unmount();
    status = { published: true, onDevice: false, keyFingerprint: null, addresses: [{ email: "a@x.org", published: true }], legacy: [] };
    render(<AccountKeyPanel />);
    await flush();
    expect(screen.getByText("Receive the key on this device")).toBeTruthy();
    expect(screen.queryByText("Transfer to another device")).toBeNull();
  });

  it("erases every copy of an old key in order and stops at the first failure", async () => {
    status = { ...status, legacy: [identity("F-1", "OLD", "a@x.org", "ed-OLD"), identity("F-2", "OLD", "b@x.org", "ed-OLD"), identity("F-3", "LEGACY", "c@x.org")] };
    shell.on("plugin:dialog|message", "Ok");
    render(<AccountKeyPanel />);
    await flush();
    expect(screen.getByText("Old keys on this device (2)")).toBeTruthy();
    expect(screen.getByText(/^Replaced on .* · 2 addresses$/)).toBeTruthy();
    expect(screen.getByText("From before the single account key · c@x.org")).toBeTruthy();
    // Only a row with a replacement date can be sent on.
    expect(screen.getAllByLabelText("Transfer to another device (to open old transfers there)")).toHaveLength(1);
    fireEvent.click(screen.getAllByLabelText("Erase from this device")[0]);
    await flush();
    expect(shell.callsOf("delete_vltr_identity").map((c) => c.args)).toEqual([{ fingerprint: "F-1" }, { fingerprint: "F-2" }]);

    shell.calls.length = 0;
    shell.on("delete_vltr_identity", () => {
      throw "database locked";
    });
    fireEvent.click(screen.getAllByLabelText("Erase from this device")[0]);
    await flush();
    expect(shell.callsOf("delete_vltr_identity")).toHaveLength(1);
    const failure = shell.callsOf("plugin:dialog|message")[1].args as Record<string, unknown>;
    expect([failure.message, failure.title, failure.kind]).toEqual(["database locked", "Deletion failed", "error"]);
  });

  it("groups old keys by key fingerprint in order of first appearance", () => {
    const groups = oldKeyGroups([identity("1", "K2", "a"), identity("2", "K1", "b"), identity("3", "K2", "c")], null);
    expect(groups.map((g) => [g.keyFingerprint, g.identities.map((i) => i.fingerprint), g.retiredAt])).toEqual([
      ["K2", ["1", "3"], null],
      ["K1", ["2"], null],
    ]);
  });
});

describe("moving a key between devices", () => {
  it("the receiving flow polls every 2.5 s until the key is there", async () => {
    let answer: unknown = null;
    shell.on("start_key_transfer", { pairingId: "p/1", code: "ABCDE-FGHJK" }).on("poll_key_transfer", () => answer);
    const done = vi.fn();
    render(<KeyReceiveFlow onDone={done} onCancel={() => undefined} />);
    await flush();
    expect(screen.getByText("ABCDE-FGHJK")).toBeTruthy();
    await flush(2500);
    expect(shell.callsOf("poll_key_transfer").map((c) => c.args)).toEqual([{ pairingId: "p/1" }]);
    answer = identity("F", "K", "a@x.org");
    await flush(2500);
    expect(done).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Key received, installing…")).toBeTruthy();
    await flush(5000);
    expect(shell.callsOf("poll_key_transfer")).toHaveLength(2);
  });

  it("cancelling stops the poll and a late answer changes nothing", async () => {
    let release: (v: unknown) => void = () => undefined;
    shell.on("start_key_transfer", { pairingId: "p", code: "C" }).on("poll_key_transfer", () => new Promise((r) => (release = r)));
    const done = vi.fn();
    const view = render(<KeyReceiveFlow onDone={done} onCancel={() => view.unmount()} />);
    await flush();
    await flush(2500);
    fireEvent.click(screen.getByText("Cancel"));
    release(identity("F", "K", "a@x.org"));
    await flush(5000);
    expect(done).not.toHaveBeenCalled();
    expect(shell.callsOf("poll_key_transfer")).toHaveLength(1);
  });

  it("the sending form sends the trimmed code for the given key, never a blank one", async () => {
    shell.on("send_key_transfer", null);
    render(<KeySendForm fingerprint="F-A" onClose={() => undefined} />);
    const field = screen.getByPlaceholderText("XXXXX-XXXXX");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(shell.callsOf("send_key_transfer")).toHaveLength(0);
    fireEvent.change(field, { target: { value: " abcde fghjk " } });
    fireEvent.click(screen.getByText("Send the key"));
    await flush();
    expect(shell.callsOf("send_key_transfer")[0].args).toEqual({ code: "abcde fghjk", fingerprint: "F-A" });
    expect(screen.getByText(/^Key sent \(encrypted\)/)).toBeTruthy();
  });
});
