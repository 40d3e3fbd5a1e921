import { act, render } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useDirectorySession } from "../stores/directorySession";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { ComposerSlot } from "./Composer";

let shell: FakeShell;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  useUiStore.setState({ composerOpen: false, composerReplyTo: null });
  useDirectorySession.setState({ loggedIn: false });
  shell = installFakeShell()
    .on("lists_all", [])
    .on("smtp_supports_dsn", false)
    .on("get_default_signature", { body: "" })
    .on("contacts_search", []);
});

it("asks for the lists again when the directory sign-in changes, and only then", async () => {
  act(() => useUiStore.getState().openComposer(null));
  render(<ComposerSlot />);
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(1);
  act(() => useDirectorySession.getState().setLoggedIn(true));
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(2);
  act(() => useDirectorySession.getState().setLoggedIn(true));
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(2);
  act(() => useDirectorySession.getState().setLoggedIn(false));
  await flush();
  expect(shell.callsOf("lists_all")).toHaveLength(3);
});
