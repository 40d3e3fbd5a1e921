import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { useToastStore } from "../../stores/toasts";
import { AccountPanel } from "./AccountPanel";

const initial = useServiceAccountStore.getState();
const SIGNED_OUT = { baseUrl: "https://d", loggedIn: false, accountId: null };
const SIGNED_IN = { baseUrl: "https://d", loggedIn: true, accountId: "acc" };
const ACCOUNT = {
  accountId: "acc",
  key: null,
  previousKeys: [],
  addresses: [
    { email: "me@x.org", verified: true, devices: [] },
    { email: "work@x.org", verified: false, devices: [] },
  ],
};

const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

let shell: FakeShell;
let signedIn = false;
beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useServiceAccountStore.setState(initial, true);
  useToastStore.setState({ toasts: [] });
  signedIn = false;
  shell = installFakeShell()
    .on("list_vltr_identities", [])
    .on("get_directory_status", () => (signedIn ? SIGNED_IN : SIGNED_OUT))
    .on("directory_me", ACCOUNT)
    .on("get_account_key", { published: false, onDevice: false, keyFingerprint: null, addresses: [], legacy: [] })
    .on("key_backup_status", { keyHere: false, saved: false });
});
afterEach(() => vi.useRealTimers());

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

async function signInForm() {
  render(<AccountPanel />);
  await screen.findByText("Corvane sign-in");
}

describe("account panel: signing in and verifying", () => {
  it.each([
    ["fr", "adresse non vérifiée"],
    ["de", "Adresse nicht bestätigt"],
  ] as const)("turns a sign-in refused for an unverified address (%s) into the card with a new code", async (lang, text) => {
    shell
      .on("directory_login", () => {
        throw text;
      })
      .on("directory_resend_code", { email: "me@x.org", codeSent: true, verifyToken: null, sender: null, autoVerify: false });
    await signInForm();
    act(() => useLanguageStore.getState().setChoice(lang));
    act(() => useLanguageStore.getState().setChoice("en"));
    type("email address", " Me@X.org ");
    type("password (min. 8 characters)", "secret12");
    click("Sign in");
    expect(await screen.findByText("Verify me@x.org")).toBeTruthy();
    expect(shell.callsOf("directory_resend_code")[0].args).toEqual({ email: "me@x.org" });
    expect(screen.getByText("A 6-digit code has just been sent to this address. It is valid for 30 minutes.")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("drops the sending note when the new code after an unverified sign-in comes too soon", async () => {
    shell
      .on("directory_login", () => {
        throw "Adresse nicht bestätigt";
      })
      .on("directory_resend_code", () => {
        throw "warten Sie 42 s, bevor Sie einen neuen Code anfordern";
      });
    await signInForm();
    type("email address", "me@x.org");
    type("password (min. 8 characters)", "secret12");
    click("Sign in");
    expect(await screen.findByRole("button", { name: "Resend code (42 s)" })).toBeTruthy();
    expect(screen.queryByText("This address is not verified yet: sending a code…")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("counts down the wait the back end asks for without showing it as an error", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    shell
      .on("directory_signup", { accountId: "a", email: "me@x.org", verifyToken: null, codeSent: true, sender: null, autoVerify: false })
      .on("directory_resend_code", () => {
        throw "wait 42 s before requesting a new code";
      });
    await signInForm();
    click("No account? Sign up");
    type("email address", "me@x.org");
    type("password (min. 8 characters)", "secret12");
    click("Sign up");
    expect(await screen.findByRole("button", { name: "Resend code (60 s)" })).toBeTruthy();
    for (let i = 0; i < 60; i++) await later(1000);
    click("Resend code");
    expect(await screen.findByRole("button", { name: "Resend code (42 s)" })).toBeTruthy();
    await later(1000);
    expect(screen.getByRole("button", { name: "Resend code (41 s)" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows and prefills a code handed back, sends a typed one without blanks, then signs in", async () => {
    shell
      .on("directory_signup", { accountId: "a", email: "me@x.org", verifyToken: "654321", codeSent: true, sender: null, autoVerify: false })
      .on("directory_verify", { email: "me@x.org", verified: true })
      .on("directory_login", () => {
        signedIn = true;
        return { outcome: "none", keys: 0, detail: null };
      });
    await signInForm();
    click("No account? Sign up");
    type("email address", "me@x.org");
    type("password (min. 8 characters)", "secret12");
    click("Sign up");
    expect(await screen.findByText("dev: 654321")).toBeTruthy();
    expect((screen.getByLabelText("Verification code") as HTMLInputElement).value).toBe("654321");
    type("Verification code", "123 456");
    click("Verify");
    expect(await screen.findByText("My Corvane account")).toBeTruthy();
    expect(shell.callsOf("directory_verify")[0].args).toEqual({ email: "me@x.org", code: "123456" });
    expect(shell.callsOf("directory_login")[0].args).toEqual({ email: "me@x.org", password: "secret12" });
  });

  it("listens to the automatic verification of the pending address only, then signs in", async () => {
    shell
      .on("directory_signup", { accountId: "a", email: "me@x.org", verifyToken: null, codeSent: true, sender: "v@c", autoVerify: true })
      .on("directory_login", () => {
        signedIn = true;
        return { outcome: "none", keys: 0, detail: null };
      });
    await signInForm();
    click("No account? Sign up");
    type("email address", "me@x.org");
    type("password (min. 8 characters)", "secret12");
    click("Sign up");
    expect(await screen.findByText(/Corvane reads it in this mailbox/)).toBeTruthy();
    await waitFor(() => expect(shell.listeners("veltatransfer:auto_verify")).toBe(1));
    act(() => shell.emit("veltatransfer:auto_verify", { email: "other@x.org", verified: true, error: null }));
    act(() => shell.emit("veltatransfer:auto_verify", { email: "ME@x.org", verified: true, error: null }));
    expect(shell.callsOf("directory_login")).toHaveLength(0);
    act(() => shell.emit("veltatransfer:auto_verify", { email: "me@x.org", verified: true, error: null }));
    expect(await screen.findByText("My Corvane account")).toBeTruthy();
    expect(shell.listeners("veltatransfer:auto_verify")).toBe(0);
  });

  it("turns the automatic verification off with its error", async () => {
    shell.on("directory_signup", { accountId: "a", email: "me@x.org", verifyToken: null, codeSent: true, sender: "v@c", autoVerify: true });
    await signInForm();
    click("No account? Sign up");
    type("email address", "me@x.org");
    type("password (min. 8 characters)", "secret12");
    click("Sign up");
    await waitFor(() => expect(shell.listeners("veltatransfer:auto_verify")).toBe(1));
    act(() => shell.emit("veltatransfer:auto_verify", { email: "me@x.org", verified: false, error: "code expired" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Automatic verification failed: code expired");
    expect(screen.getByText("Check your spam folder.")).toBeTruthy();
  });
});

describe("account panel: signed in", () => {
  beforeEach(() => {
    signedIn = true;
  });

  it("refuses an address without @ locally and verifies an added one with its code trimmed at the ends only", async () => {
    shell
      .on("directory_add_address", { email: "new@x.org", verifyToken: null, codeSent: true, sender: null, autoVerify: false })
      .on("directory_verify", { email: "new@x.org", verified: true });
    render(<AccountPanel />);
    await screen.findByText("work@x.org");
    type("add an address to the account", "example");
    click("Address");
    expect(screen.getByRole("alert").textContent).toBe("Invalid address.");
    expect(shell.callsOf("directory_add_address")).toHaveLength(0);
    type("add an address to the account", " New@X.org ");
    click("Address");
    expect(await screen.findByText("Code sent to new@x.org")).toBeTruthy();
    expect(shell.callsOf("directory_add_address")[0].args).toEqual({ email: "new@x.org" });
    type("Verification code", " 123 456 ");
    click("Verify");
    await waitFor(() => expect(shell.callsOf("directory_verify")).toHaveLength(1));
    expect(shell.callsOf("directory_verify")[0].args).toEqual({ email: "new@x.org", code: "123 456" });
  });

  it("checks a new password locally and counts the signed-out sessions", async () => {
    shell.on("directory_change_password", 2);
    render(<AccountPanel />);
    click(await screen.findByRole("button", { name: "Change password" }).then((b) => b.textContent!));
    type("Current password", "old password");
    type("New password (min. 8 characters)", "1234567");
    type("New password, again", "1234567");
    fireEvent.click(screen.getAllByRole("button", { name: "Change password" })[1]);
    expect(screen.getByRole("alert").textContent).toBe("The new password must be at least 8 characters long.");
    type("New password (min. 8 characters)", "12345678");
    fireEvent.click(screen.getAllByRole("button", { name: "Change password" })[1]);
    expect(screen.getByRole("alert").textContent).toBe("The two entries of the new password do not match.");
    expect(shell.callsOf("directory_change_password")).toHaveLength(0);
    type("New password, again", "12345678");
    fireEvent.click(screen.getByLabelText("Sign out my other devices"));
    fireEvent.click(screen.getAllByRole("button", { name: "Change password" })[1]);
    expect(await screen.findByText("Password changed. 2 other sessions signed out.")).toBeTruthy();
    expect(shell.callsOf("directory_change_password")[0].args).toEqual({ currentPassword: "old password", newPassword: "12345678", revokeOthers: true });
  });

  it("saves the export under its dated name, and a cancelled dialog shows nothing", async () => {
    shell.on("export_my_data", "{}").on("plugin:dialog|save", null);
    render(<AccountPanel />);
    click(await screen.findByRole("button", { name: "Export my data" }).then((b) => b.textContent!));
    await waitFor(() => expect(shell.callsOf("plugin:dialog|save")).toHaveLength(1));
    const today = new Date().toISOString().slice(0, 10);
    expect(shell.callsOf("plugin:dialog|save")[0].args).toEqual({
      options: { defaultPath: `corvane-mes-donnees-${today}.json`, title: "Save my Corvane data", filters: [{ name: "JSON", extensions: ["json"] }] },
    });
    expect(useToastStore.getState().toasts).toHaveLength(0);
  });

  it("shows what the last sign-in did with the key backup", async () => {
    useServiceAccountStore.setState({ lastKeyRestore: { outcome: "restored", keys: 1, detail: null } });
    shell.on("key_backup_status", () => {
      throw "no";
    });
    const { unmount } = render(<AccountPanel />);
    expect(await screen.findByText(/Account key recovered/)).toBeTruthy();
    unmount();
    useServiceAccountStore.setState({ lastKeyRestore: { outcome: "error", keys: 0, detail: "the key copy does not open with this password" } });
    render(<AccountPanel />);
    expect((await screen.findByText("the key copy does not open with this password")).getAttribute("role")).toBe("alert");
  });

  it("offers the key backup once the account key is created elsewhere in the tab", async () => {
    let keyHere = false;
    shell.on("key_backup_status", () => ({ keyHere, saved: false }));
    render(<AccountPanel />);
    expect(await screen.findByText(/The account key is not on this device/)).toBeTruthy();
    keyHere = true;
    act(() =>
      useServiceAccountStore.setState({
        accountKey: { published: true, onDevice: true, keyFingerprint: "ab12", addresses: [], legacy: [] },
      }),
    );
    expect(await screen.findByLabelText("Corvane password")).toBeTruthy();
  });

  it("returns to the sign-in form once the account is deleted", async () => {
    shell.on("directory_delete_account", () => {
      signedIn = false;
      return { deleted: true };
    });
    render(<AccountPanel />);
    click(await screen.findByRole("button", { name: "Delete my Corvane account" }).then((b) => b.textContent!));
    type("Account password, to confirm", "pw");
    click("Delete permanently");
    expect(await screen.findByText("Corvane sign-in")).toBeTruthy();
    expect(shell.callsOf("directory_delete_account")[0].args).toEqual({ password: "pw" });
  });
});
