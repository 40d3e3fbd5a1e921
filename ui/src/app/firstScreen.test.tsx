import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { ReauthBanners } from "../accounts/ReauthBanners";
import { CrashQuestionBanner } from "../crash/CrashQuestionBanner";
import { forgetCrashChoice, noteCrashChoice } from "../crash/reporter";
import { useLanguageStore } from "../i18n/store";
import { installMailbox } from "../mailbox/install";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useUiStore } from "../stores/ui";
import { deferred, rows } from "../testing/deferred";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { askFirstPage } from "../startup/firstPage";
import { forgetEarly } from "../ipc/early";
import { App } from "./App";
import { forgetFirstScreen } from "./firstScreen";
import { resetPorts } from "./ports";
import { installBanner } from "./slots";

const INBOX = { name: "INBOX", displayName: "INBOX", role: "inbox", unread: 2 };
const never = () => new Promise(() => undefined);
const initialUi = useUiStore.getState();
const initialAccounts = useAccountStore.getState();
const initialPrefs = usePrefsStore.getState();

/** What the window showed at each change of the page, in order. */
function watchFrames() {
  const frames: { mailbox: boolean; icon: boolean; crashQuestion: boolean; noMessages: boolean; loading: boolean }[] = [];
  const note = () =>
    frames.push({
      mailbox: document.querySelector("main[data-view=mail]") !== null,
      icon: document.querySelector("img[alt=Corvane]") !== null,
      crashQuestion: screen.queryByRole("region", { name: "Crash reports" }) !== null,
      noMessages: screen.queryByText("No messages") !== null,
      loading: document.querySelector("ul[aria-busy=true]") !== null,
    });
  const observer = new MutationObserver(note);
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  return { frames, stop: () => observer.disconnect() };
}

let shell: FakeShell;
beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useUiStore.setState(initialUi, true);
  useAccountStore.setState(initialAccounts, true);
  usePrefsStore.setState(initialPrefs, true);
  useMailStore.getState().reset();
  forgetFirstScreen();
  installMailbox();
  installBanner(ReauthBanners);
  installBanner(CrashQuestionBanner);
  // What the start asked before the root rendered: the user never answered.
  noteCrashChoice(null);
  shell = installFakeShell()
    .on("get_accounts", [{ id: "a", email: "a@x.org" }])
    .on("accounts_needing_reauth", [])
    .on("take_pending_open", null)
    .on("watchers_nudge", null)
    .on("read_receipts", [])
    .on("thread_heads", {})
    .on("unread_thread_extras", { INBOX: 1 })
    .on("cached_folders", [INBOX])
    .on("fetch_folders", never)
    .on("fetch_emails", never);
});
afterEach(() => {
  forgetEarly();
  resetPorts();
  forgetCrashChoice();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe("the first screen", () => {
  it("shows the loading list until the cached page answers, the start's banners in its first frame, and asks the conversation counts once", async () => {
    const page = deferred();
    shell.on("cached_emails", () => page.promise);
    const { frames, stop } = watchFrames();
    render(<App />);
    for (let i = 0; i < 5; i++) await settle();
    expect(document.querySelector("ul[aria-busy=true]")).not.toBeNull();
    page.resolve(rows(2, 1));
    await settle();
    await settle();
    stop();
    expect(screen.getAllByRole("listitem").length).toBeGreaterThan(0);
    expect(frames.some((f) => f.noMessages)).toBe(false);
    const mailbox = frames.filter((f) => f.mailbox);
    expect(mailbox.length).toBeGreaterThan(0);
    expect(mailbox.every((f) => f.crashQuestion)).toBe(true);
    expect(shell.callsOf("get_diagnostics")).toHaveLength(0);
    expect(shell.callsOf("unread_thread_extras")).toHaveLength(1);
  });

  it("goes straight to the mailbox when the accounts were read ahead of the root", async () => {
    shell.on("cached_emails", rows(2, 1));
    await askFirstPage();
    const { frames, stop } = watchFrames();
    render(<App />);
    for (let i = 0; i < 3; i++) await settle();
    stop();
    expect(frames.length).toBeGreaterThan(0);
    expect(frames.some((f) => f.icon && !f.mailbox)).toBe(false);
    expect(frames.every((f) => f.mailbox)).toBe(true);
    expect(shell.callsOf("get_accounts")).toHaveLength(1);
  });

  it("shows a banner arriving after the rows in the banner region above the list, which makes room for it", async () => {
    shell.on("cached_emails", rows(2, 1));
    render(<App />);
    for (let i = 0; i < 5; i++) await settle();
    const region = document.querySelector<HTMLElement>(".app-banners")!;
    const main = document.querySelector("main[data-view=mail]")!;
    expect(region.querySelector("[data-banner=crash-question]")).not.toBeNull();
    // The account's server is out of reach a moment after the rows.
    act(() => useAccountStore.getState().setReachable("a", false));
    await settle();
    const late = document.querySelector<HTMLElement>("[data-banner=reauth]")!;
    expect(region.contains(late)).toBe(true);
    // Between the header and the list, in the column's own flow: no held height, no
    // reordering, nothing laid over the list.
    expect(region.nextElementSibling).toBe(main);
    expect(region.compareDocumentPosition(late) & Node.DOCUMENT_POSITION_CONTAINED_BY).toBeTruthy();
    for (let el: HTMLElement | null = late; el && el !== region.parentElement; el = el.parentElement) {
      expect(el.style.height).toBe("");
      expect(el.style.order).toBe("");
      expect(el.classList.contains("contents")).toBe(false);
    }
  });

  it.each([
    ["an account without folders", [], [], "No messages"],
    ["folders that cannot be read", [], "IMAP: connect 127.0.0.1:1 — Connection refused", "Connection refused"],
  ])("with %s the list leaves its loading state", async (_name, cached, fetched, shown) => {
    shell.on("cached_folders", cached).on("fetch_folders", () => {
      if (typeof fetched === "string") throw fetched;
      return fetched;
    });
    render(<App />);
    for (let i = 0; i < 5; i++) await settle();
    expect(document.querySelector("ul[aria-busy=true]")).toBeNull();
    expect(screen.getByText(new RegExp(shown))).toBeTruthy();
  });
});
