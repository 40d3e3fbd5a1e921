import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { App } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";
import { installPorts, resetPorts } from "./ports";
import { swipeOutcome } from "./useSwipes";
import { newsletterNotice } from "./listNotices";
import { installMailbox } from "../mailbox/install";
import { useMailStore } from "../stores/mail";
import { setNarrow } from "../testing/deferred";

const initialUi = useUiStore.getState();
const initialAccounts = useAccountStore.getState();
const A = { id: "a", email: "a@x.org" };
const B = { id: "b", email: "b@x.org" };

function shellWith(accounts: unknown[]): FakeShell {
  return installFakeShell()
    .on("get_accounts", accounts)
    .on("accounts_needing_reauth", ["b"])
    .on("take_pending_open", null)
    .on("watchers_nudge", null);
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useUiStore.setState(initialUi, true);
  useAccountStore.setState(initialAccounts, true);
  useToastStore.setState({ toasts: [] });
  useMailStore.getState().reset();
  installMailbox();
});
afterEach(() => {
  resetPorts();
  useLanguageStore.getState().setChoice("auto");
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe("application root", () => {
  it("shows the set-up view without accounts, then the mailbox and the tour once set-up ends", async () => {
    shellWith([]);
    render(<App />);
    await settle();
    expect(useUiStore.getState().view).toBe("setup");
    expect(screen.getByRole("heading", { name: "Welcome to Corvane" })).toBeTruthy();
    act(() => {
      useUiStore.getState().setSetupHold(true);
      useAccountStore.getState().add(A);
    });
    expect(useUiStore.getState().view).toBe("setup");
    act(() => useUiStore.getState().setSetupHold(false));
    expect(useUiStore.getState()).toMatchObject({ view: "mail", welcomeOpen: true });
    expect(await screen.findByText("Find anything, even misspelled")).toBeTruthy();
    act(() => screen.getByText("Skip").click());
    expect(localStorage.getItem("corvane.welcome.v1")).toBe("1");
    expect(useUiStore.getState().welcomeOpen).toBe(false);
  });

  it("keeps the mailbox frame with a notice when the back end cannot list the accounts, and asks again", async () => {
    // No get_accounts handler: the back end answers "Command get_accounts not found".
    const shell = installFakeShell().on("accounts_needing_reauth", []).on("take_pending_open", null);
    render(<App />);
    await settle();
    expect(useUiStore.getState().view).toBe("mail");
    expect(screen.queryByRole("heading", { name: "Welcome to Corvane" })).toBeNull();
    expect(screen.getByRole("navigation", { name: "Folders and accounts" })).toBeTruthy();
    expect(screen.getByRole("banner")).toBeTruthy();
    expect(screen.getByRole("main")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain(
      "Your accounts couldn't be read: Command get_accounts not found",
    );

    shell.on("get_accounts", [A]).on("fetch_folders", []);
    act(() => screen.getByRole("button", { name: "Try again" }).click());
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("group", { name: "Accounts" }).querySelector('[aria-label="a@x.org"]')).toBeTruthy();
  });

  it("follows account events and asks which accounts must sign in again", async () => {
    const shell = shellWith([A, B]);
    render(<App />);
    await settle();
    await waitFor(() => expect(useAccountStore.getState().needsReauth).toEqual(["b"]));
    act(() => {
      shell.emit("mail:auth_failed", { accountId: "a" });
      shell.emit("mail:reachability", { accountId: "b", reachable: false });
      shell.emit("mail:server_refused", { accountId: "a", certificate: true, message: "TLS: certificate" });
    });
    expect(useAccountStore.getState()).toMatchObject({
      needsReauth: ["b", "a"],
      unreachable: ["b"],
      refused: [{ id: "a", certificate: true, message: "TLS: certificate" }],
    });
  });

  it("routes inbox changes and opens a mail from a notification", async () => {
    const shell = shellWith([A, B]);
    const calls: string[] = [];
    installPorts({
      refreshFolders: (id) => calls.push(`folders:${id}`),
      syncOpenFolder: (id) => calls.push(`sync:${id}`),
      openFolder: (id, f) => calls.push(`folder:${id}/${f}`),
      openMessage: (id, f, uid) => calls.push(`open:${id}/${f}/${uid}`),
    });
    render(<App />);
    await settle();
    act(() => shell.emit("mail:inbox_changed", { accountId: "b" }));
    expect(calls).toEqual(["folders:b"]);
    act(() => shell.emit("mail:inbox_changed", { accountId: "a" }));
    expect(calls).toEqual(["folders:b", "folders:a", "sync:a"]);

    calls.length = 0;
    shell.on("take_pending_open", { accountId: "gone", folder: "INBOX", uid: 3 });
    act(() => shell.emit("mail:open", null));
    await settle();
    expect(calls).toEqual([]);
    act(() => useUiStore.setState({ unifiedMode: true, menuOpen: true }));
    shell.on("take_pending_open", { accountId: "b", folder: "INBOX", uid: 9 });
    act(() => shell.emit("mail:open", null));
    await settle();
    await settle();
    expect(calls).toEqual(["folder:b/INBOX", "open:b/INBOX/9"]);
    expect(useAccountStore.getState().activeId).toBe("b");
    expect(useUiStore.getState()).toMatchObject({ unifiedMode: false, menuOpen: false });
  });

  it("turns list and newsletter events into notices", async () => {
    const shell = shellWith([A]).on("newsletter_resume", null);
    render(<App />);
    await settle();
    act(() => {
      shell.emit("lists:mail_command", { email: "x@y.z", listName: "News", action: "subscribe", result: "error: quota" });
      shell.emit("lists:bounce", { email: "x@y.z", listName: "News" });
      shell.emit("newsletter:progress", { id: "j", listName: "News", subject: "Hi", status: "done", sent: 1, total: 1, failed: 2 });
    });
    expect(useToastStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([
      ["Email command from x@y.z for “News” not processed: quota", "error"],
      ["x@y.z no longer exists (hard bounce): removed from “News”, no more emails will be sent to it.", "info"],
      ["“Hi” sent to 1 subscriber of “News” (2 addresses refused).", "info"],
    ]);
    const paused = newsletterNotice({ id: "j", listName: "News", subject: "Hi", status: "paused", sent: 3, total: 9, failed: 0, error: "SMTP: 421" })!;
    expect(paused.text).toBe("Sending of “Hi” paused after 3/9: SMTP: 421");
    paused.options!.action!.run();
    expect(shell.callsOf("newsletter_resume")[0].args).toEqual({ jobId: "j" });
  });
});

describe("floating compose button", () => {
  afterEach(() => setNarrow(false));

  it("shows on narrow windows only while no message is open or loading", async () => {
    setNarrow(true);
    shellWith([A]).on("fetch_folders", []);
    render(<App />);
    await settle();
    // The drawer's own Compose button has a text; the floating one only its label.
    const compose = () => document.querySelector('button[aria-label="Compose"]');
    expect(compose()).toBeTruthy();
    act(() => useMailStore.setState({ loadingEmail: true }));
    expect(compose()).toBeNull();
    act(() => useMailStore.setState({ loadingEmail: false, currentEmail: { uid: 1 } as never }));
    expect(compose()).toBeNull();
    act(() => useMailStore.getState().closeEmail());
    expect(compose()).toBeTruthy();
  });
});

describe("icon-only buttons", () => {
  afterEach(() => {
    setNarrow(false);
    useLanguageStore.getState().setChoice("en");
  });

  it.each([
    ["en", ["Folders and accounts", "Search", "Compose"]],
    ["fr", ["Dossiers et comptes", "Rechercher", "Écrire"]],
    ["de", ["Ordner und Konten", "Suchen", "Verfassen"]],
  ])("of the narrow window have a tooltip and a name (%s)", async (lang, names) => {
    setNarrow(true);
    useLanguageStore.getState().setChoice(lang as "en");
    shellWith([A]).on("fetch_folders", []);
    render(<App />);
    await settle();
    const shown = [document.querySelector("[data-menu-button]"), document.querySelector("header .lucide-search")?.closest("button"), document.querySelector("button.fixed.btn-primary")];
    expect(shown.map((b) => b?.getAttribute("aria-label"))).toEqual(names);
    expect(shown.map((b) => b?.getAttribute("title"))).toEqual(names);
  });
});

describe("error boundary", () => {
  it("shows the label, the message, and renders again on Try again", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let broken = true;
    const Flaky = () => {
      if (broken) throw new Error("boom");
      return <p>fine</p>;
    };
    render(
      <ErrorBoundary label="The message">
        <Flaky />
      </ErrorBoundary>,
    );
    expect(screen.getByText("The message couldn't be displayed.")).toBeTruthy();
    expect(screen.getByText("boom")).toBeTruthy();
    broken = false;
    act(() => screen.getByText("Try again").click());
    expect(screen.getByText("fine")).toBeTruthy();
  });
});

describe("swipes", () => {
  const narrow = { width: 800, menuOpen: false, messageOpen: false };
  it.each([
    [{ x: 40, y: 100 }, { x: 140, y: 110 }, narrow, "none"],
    [{ x: 20, y: 100 }, { x: 120, y: 110 }, narrow, "openMenu"],
    [{ x: 20, y: 100 }, { x: 120, y: 110 }, { ...narrow, width: 1024 }, "none"],
    [{ x: 20, y: 100 }, { x: 70, y: 100 }, narrow, "none"],
    [{ x: 20, y: 100 }, { x: 120, y: 180 }, narrow, "none"],
    [{ x: 200, y: 100 }, { x: 300, y: 100 }, { ...narrow, messageOpen: true }, "closeMessage"],
    [{ x: 300, y: 100 }, { x: 200, y: 100 }, { ...narrow, menuOpen: true }, "closeMenu"],
  ])("%j to %j", (start, end, s, expected) => expect(swipeOutcome(start, end, s)).toBe(expected));
});

describe("keyboard shortcuts", () => {
  const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it("acts on the reader, the list and the frame, and stays out of fields and dialogs", async () => {
    const { handleShortcut } = await import("./shortcuts");
    const moves: number[] = [];
    const actions: unknown[] = [];
    let open = true;
    installPorts({ selectRelative: (d) => moves.push(d), messageOpen: () => open });
    const onAction = (e: Event) => actions.push((e as CustomEvent).detail);
    window.addEventListener("velta:mail-action", onAction);
    window.addEventListener("velta:thread-step", onAction);
    window.addEventListener("keydown", handleShortcut);
    try {
      expect([press("j"), press("ArrowUp"), press("#"), press("n"), press("e")]).toEqual([true, true, true, true, true]);
      expect(moves).toEqual([1, -1]);
      expect(actions).toEqual(["trash", 1, "archive"]);
      open = false;
      expect(press("r")).toBe(false);
      expect(press("j", { ctrlKey: true })).toBe(false);
      const input = document.body.appendChild(document.createElement("input"));
      expect(press("c", {}, input)).toBe(false);
      expect(useUiStore.getState().composerOpen).toBe(false);
      expect(press("c")).toBe(true);
      expect(useUiStore.getState().composerOpen).toBe(true);
      expect(press("?")).toBe(false); // the composer is open
    } finally {
      window.removeEventListener("keydown", handleShortcut);
      window.removeEventListener("velta:mail-action", onAction);
      window.removeEventListener("velta:thread-step", onAction);
    }
  });
});

describe("shortcuts behind the first-start set-up and dialogs", () => {
  const press = (key: string) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it("fire no mailbox action while set-up or any dialog is shown", async () => {
    const { handleShortcut } = await import("./shortcuts");
    const moves: number[] = [];
    installPorts({ selectRelative: (d) => moves.push(d), messageOpen: () => false });
    window.addEventListener("keydown", handleShortcut);
    const dialog = document.body.appendChild(document.createElement("div"));
    try {
      const shown: [string, () => void, () => void][] = [
        ["the set-up view", () => useUiStore.setState({ view: "setup" }), () => useUiStore.setState({ view: "mail" })],
        ["the welcome tour", () => useUiStore.setState({ welcomeOpen: true }), () => useUiStore.setState({ welcomeOpen: false })],
        ["the shortcuts help", () => useUiStore.setState({ shortcutsOpen: true }), () => useUiStore.setState({ shortcutsOpen: false })],
        ["the side menu", () => useUiStore.setState({ menuOpen: true }), () => useUiStore.setState({ menuOpen: false })],
        ["a view's own modal dialog", () => dialog.setAttribute("aria-modal", "true"), () => dialog.removeAttribute("aria-modal")],
      ];
      for (const [what, show, hide] of shown) {
        show();
        expect([what, press("c"), press("j"), press("?")]).toEqual([what, false, false, false]);
        hide();
      }
      expect(useUiStore.getState()).toMatchObject({ composerOpen: false, shortcutsOpen: false });
      expect(moves).toEqual([]);
      expect(press("j")).toBe(true);
      expect(moves).toEqual([1]);
    } finally {
      dialog.remove();
      window.removeEventListener("keydown", handleShortcut);
    }
  });
});

describe("language picker", () => {
  it("offers the system language first and switches the texts at once", async () => {
    const { LanguagePicker } = await import("../i18n/LanguagePicker");
    act(() => useLanguageStore.getState().setChoice("auto"));
    render(<LanguagePicker />);
    const select = screen.getByLabelText("App language") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(["auto", "fr", "en", "de"]);
    expect(screen.getByText(/^Currently: /)).toBeTruthy();
    act(() => {
      select.value = "de";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(screen.getByLabelText("Sprache der App")).toBeTruthy();
    expect(document.documentElement.lang).toBe("de");
  });
});
