// The update check at start-up waits for the first screen's paint. The banner lives in
// the mailbox's frame, whose first screen need not be the list: when the accounts
// cannot be read, it is the frame telling so.
import { beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { installAccounts } from "../accounts/install";
import { useLanguageStore } from "../i18n/store";
import { installMailbox } from "../mailbox/install";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { App } from "../app/App";
import { forgetFirstScreen } from "../app/firstScreen";
import { installUpdates } from "./install";

const initialUi = useUiStore.getState();
const initialAccounts = useAccountStore.getState();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

let shell: FakeShell;
beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useUiStore.setState(initialUi, true);
  useAccountStore.setState(initialAccounts, true);
  useMailStore.getState().reset();
  forgetFirstScreen();
  installMailbox();
  installAccounts();
  installUpdates();
  shell = installFakeShell()
    .on("accounts_needing_reauth", [])
    .on("take_pending_open", null)
    .on("plugin:zav|check", null)
    .on("plugin:zav|apt_status", null);
});

describe("with no account to list", () => {
  it("the frame whose accounts cannot be read is the first screen: the update banner checks once it is painted", async () => {
    shell.on("get_accounts", () => {
      throw "database: locked";
    });
    render(<App />);
    for (let i = 0; i < 5; i++) await settle();
    expect(screen.getByRole("alert").textContent).toContain("database: locked");
    await waitFor(() => expect(shell.callsOf("plugin:zav|check")).toHaveLength(1));
  });
});
