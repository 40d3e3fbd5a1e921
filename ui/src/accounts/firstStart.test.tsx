import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { App } from "../app/App";
import { resetPorts } from "../app/ports";
import { useLanguageStore } from "../i18n/store";
import { textsFor } from "../i18n/texts";
import { installFakeShell } from "../testing/fakeShell";
import { setNarrow } from "../testing/deferred";
import { useAccountStore } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import { installAccounts } from "./install";

const initialUi = useUiStore.getState();
const initialAccounts = useAccountStore.getState();
const SERVER = { imapHost: "imap.example.org", imapPort: 993, imapSecurity: "ssl", smtpHost: "smtp.example.org", smtpPort: 465, smtpSecurity: "ssl" };

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  useUiStore.setState(initialUi, true);
  useAccountStore.setState(initialAccounts, true);
  installAccounts();
});
afterEach(() => resetPorts());

describe("first start", () => {
  it("leads through the wizard and keeps it until the done step is left", async () => {
    installFakeShell()
      .on("get_accounts", [])
      .on("accounts_needing_reauth", [])
      .on("take_pending_open", null)
      .on("watchers_nudge", null)
      .on("oauth_providers_available", { google: true, microsoft: true })
      .on("discover_server", { server: SERVER, imapFound: true, smtpFound: true, trace: [], oauthProvider: null, source: "autoconfig", canSearchWider: false })
      .on("test_connection", { imapOk: true, smtpOk: true, server: SERVER, message: null })
      .on("save_account", { id: "n", email: "me@example.org", displayName: null })
      .on("set_display_name", { id: "n", email: "me@example.org", displayName: "Me" });
    render(<App />);
    await screen.findByRole("heading", { name: "Connect your address" });
    expect(screen.getByText("Your passwords stay in this device's keychain.")).toBeTruthy();
    // The other road, and back.
    fireEvent.click(screen.getByText("I already have Corvane on another device"));
    expect(screen.getByRole("heading", { name: "From another device" })).toBeTruthy();
    expect(screen.getByLabelText("Code shown on the other device")).toBeTruthy();
    fireEvent.click(screen.getByText("Set up an address instead"));
    fireEvent.change(screen.getByLabelText("Your email address"), { target: { value: "me@example.org" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByText("Configuration published by the domain");
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("heading", { name: "Connected!" });
    await act(async () => undefined);
    expect(useUiStore.getState().view).toBe("setup");
    fireEvent.change(screen.getByLabelText("Your name, as your recipients will see it"), { target: { value: "Me" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(useUiStore.getState().view).toBe("mail"));
    expect(useAccountStore.getState().accounts).toEqual([{ id: "n", email: "me@example.org", displayName: "Me" }]);
  });
});

describe("first start: from another device", () => {
  it.each(["fr", "en", "de"] as const)("names the settings card that shows the code (%s)", (lang) => {
    const t = textsFor(lang);
    expect(t.setup.fromDevice.body).toContain(t.devices.add.title);
    expect(t.setup.fromDevice.body).toContain(t.settings.tabs.account.label);
  });
});

describe("banner strip", () => {
  it("shows the re-authentication banner of an account the back end reports, beside the frame's own", async () => {
    installFakeShell()
      .on("get_accounts", [{ id: "b", email: "b@x.org", authMethod: "password" }])
      .on("accounts_needing_reauth", ["b"])
      .on("take_pending_open", null)
      .on("watchers_nudge", null)
      .on("fetch_folders", [])
      .on("cached_folders", []);
    render(<App />);
    await screen.findByText("Can't connect to b@x.org — sign in again to enter the password.");
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    expect(screen.getByRole("dialog", { name: "Sign in again" })).toBeTruthy();
  });
});
