import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useServiceAccountStore } from "../stores/serviceAccount";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { ComposerSlot } from "./Composer";

let shell: FakeShell;
let signedIn = false;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const members = { id: "l1", name: "Members", slug: "members", counts: { active: 3 }, senderAddress: "news@club.org", senderName: "Club" };

beforeEach(() => {
  signedIn = false;
  useLanguageStore.getState().setChoice("en");
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  useUiStore.setState({ composerOpen: false, composerReplyTo: null });
  useServiceAccountStore.setState({ directory: null, account: null, accountKey: null, lastKeyRestore: null });
  shell = installFakeShell()
    .on("lists_all", () => (signedIn ? [members] : []))
    .on("get_directory_status", () => ({ baseUrl: "https://dir.example", loggedIn: signedIn, accountId: signedIn ? "acc" : null }))
    .on("directory_login", () => ((signedIn = true), { outcome: "none", keys: 0, detail: null }))
    .on("directory_logout", () => ((signedIn = false), null))
    .on("directory_me", { accountId: "acc", key: null, previousKeys: [], addresses: [] })
    .on("get_account_key", { published: false, onDevice: false, keyFingerprint: null, addresses: [], legacy: [] })
    .on("smtp_supports_dsn", false)
    .on("get_default_signature", { body: "" })
    .on("contacts_search", []);
});

async function offeredLists(): Promise<string[]> {
  fireEvent.change(screen.getByRole("combobox", { name: "To" }), { target: { value: "mem" } });
  await flush();
  return screen.queryAllByRole("option", { name: /Members/ }).map((o) => o.textContent ?? "");
}

it("an open composer offers the lists after a sign-in to the Corvane account and drops them after the sign-out", async () => {
  act(() => useUiStore.getState().openComposer(null));
  render(<ComposerSlot />);
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(1);
  expect(await offeredLists()).toHaveLength(0);

  await act(async () => void (await useServiceAccountStore.getState().login("me@corp.com", "secret-pass")));
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(2);
  expect(await offeredLists()).toHaveLength(1);

  // Reading the same status again is no change of the sign-in.
  await act(async () => void (await useServiceAccountStore.getState().loadDirectory()));
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(2);

  await act(async () => void (await useServiceAccountStore.getState().logout()));
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(3);
  expect(await offeredLists()).toHaveLength(0);
});
