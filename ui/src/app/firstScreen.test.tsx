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

  it("keeps the banners of the first screen where they were and shows a later one at the foot of the column", async () => {
    // A banner is 40 px high here; the page has no layout of its own.
    const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return 40 * this.querySelectorAll("[data-banner]").length;
      },
    });
    try {
      shell.on("cached_emails", rows(2, 1));
      render(<App />);
      for (let i = 0; i < 5; i++) await settle();
      const placeOf = (selector: string) => document.querySelector(selector)!.closest<HTMLElement>("[data-place]")!;
      const crash = placeOf("[data-banner=crash-question]");
      expect(crash.dataset.place).toBe("top");
      expect(crash.style.height).toBe("40px");
      // The account's server is out of reach a moment after the rows: its banner takes
      // room below the list, whose top (search field, first rows) stays where it was.
      act(() => useAccountStore.getState().setReachable("a", false));
      await settle();
      const reauth = placeOf("[data-banner=reauth]");
      expect(reauth.dataset.place).toBe("foot");
      const column = [...reauth.parentElement!.parentElement!.children];
      const main = document.querySelector("main[data-view=mail]")!;
      expect(column.indexOf(main)).toBeGreaterThan(-1);
      expect(getComputedStyle(reauth).order).not.toBe("");
      expect(Number(getComputedStyle(reauth).order)).toBeGreaterThan(Number(getComputedStyle(main).order || 0));
      expect(crash.dataset.place).toBe("top");
      expect(crash.style.height).toBe("40px");
    } finally {
      Object.defineProperty(HTMLElement.prototype, "offsetHeight", height);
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
