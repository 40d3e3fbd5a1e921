import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { setNarrow } from "../testing/deferred";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { ComposerSlot } from "./Composer";
import type { ComposeSeed } from "./message";
import { useReplyDraftStore } from "./replyDrafts";

let shell: FakeShell;

function open(seed: ComposeSeed | null = null) {
  act(() => useUiStore.getState().openComposer(seed as Record<string, unknown> | null));
  return render(<ComposerSlot />);
}

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const chips = () => document.querySelectorAll('[data-chip="recipient"]');
const sendButton = () => screen.getAllByRole("button", { name: /^Send$/ })[0] as HTMLButtonElement;
const body = () => screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
const toasts = () => useToastStore.getState().toasts.map((t) => t.text);
const sentEmail = () => shell.callsOf("send_email")[0]?.args as { email: Record<string, unknown>; forward?: unknown; encrypt?: unknown };

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  useMailStore.getState().reset();
  useReplyDraftStore.setState({ byAccount: {}, status: {} });
  useToastStore.setState({ toasts: [] });
  useUiStore.setState({ composerOpen: false, composerReplyTo: null });
  shell = installFakeShell()
    .on("lists_all", [])
    .on("smtp_supports_dsn", false)
    .on("get_default_signature", { body: "Jo\nCorp" })
    .on("contacts_search", [])
    .on("send_email", "saved")
    .on("mark_replied", null)
    .on("discard_reply_draft", null)
    .on("read_receipts", [])
    .on("plugin:dialog|message", "Discard");
});

describe("opening", () => {
  it("a seeded To ending in two addresses and a semicolon gives two chips and an empty input", async () => {
    open({ to: "ann@x.org, bob@y.org;" });
    await flush();
    expect(chips()).toHaveLength(2);
    expect(screen.getByRole("combobox", { name: "To" })).toHaveProperty("value", "");
  });

  it("a reply starts without a signature, with the caret where the seed puts it", async () => {
    open({ to: "ann@x.org", subject: "Re: x", body: "\n\nOn Monday, Ann wrote:\n> hi\n", caret: 0 });
    await flush();
    expect(shell.callsOf("get_default_signature")).toHaveLength(0);
    expect(document.querySelector("[data-signature]")).toBeNull();
    expect(document.activeElement).toBe(body());
    expect(body().selectionStart).toBe(0);
  });

  it("a new message shows the default signature, which goes after the body unless removed", async () => {
    open({ to: "ann@x.org" });
    await flush();
    expect(document.querySelector("[data-signature]")?.textContent).toContain("Jo");
    fireEvent.change(body(), { target: { value: "Hello  \n" } });
    fireEvent.click(sendButton());
    await flush();
    expect(sentEmail().email.bodyText).toBe("Hello\n\n-- \nJo\nCorp");
  });

  it.each([["--\n\n"], ["  "]])("a signature of %j counts as empty", async (sig) => {
    shell.on("get_default_signature", { body: sig });
    open({ to: "ann@x.org" });
    await flush();
    expect(document.querySelector("[data-signature]")).toBeNull();
    fireEvent.change(body(), { target: { value: "Hello" } });
    fireEvent.click(sendButton());
    await flush();
    expect(sentEmail().email.bodyText).toBe("Hello");
  });

  it("offers the delivery notice only when the server announces it, and lists without suspended ones", async () => {
    shell.on("smtp_supports_dsn", true).on("lists_all", [
      { id: "l1", name: "Members", slug: "members", suspended: false, counts: { active: 3 } },
      { id: "l2", name: "Old", slug: "old", suspended: true, counts: { active: 1 } },
    ]);
    open();
    await flush();
    expect(screen.getByRole("button", { name: "Delivery notice" })).toBeTruthy();
    const to = screen.getByRole("combobox", { name: "To" });
    // The suggestions open once something is typed.
    fireEvent.change(to, { target: { value: "mem" } });
    await flush();
    const options = within(screen.getByRole("listbox", { hidden: true })).queryAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual([expect.stringContaining("Members")]);
  });
});

describe("keyboard path", () => {
  // A person types To, Tab, subject, Tab, body: the Cc and Bcc links are stops between To and the
  // subject, the spaces land in the text, never on a chip.
  it.each([
    ["without copies", false, ["To", "Cc", "Bcc", "Subject", "Message"]],
    ["with Cc and Bcc shown", true, ["To", "Cc", "Bcc", "Subject", "Message"]],
  ])("Tab from the recipients goes through Cc and Bcc to the subject, then the body (%s)", async (_, copies, path) => {
    shell.on("contacts_search", [{ email: "alice@x.org", name: "Alice Martin" }]);
    open();
    await flush();
    const user = userEvent.setup();
    if (copies) {
      await user.click(screen.getByRole("button", { name: "Cc" }));
      // The To field just left closes its suggestions a moment later.
      await act(async () => void (await new Promise((r) => setTimeout(r, 200))));
    }
    await user.click(screen.getByRole("combobox", { name: "To" }));
    await user.keyboard("Ali");
    await waitFor(() => expect(screen.getByRole("option", { name: /Alice Martin/ })).toBeTruthy());
    await user.keyboard("{Enter}");
    const visited = [(document.activeElement as HTMLElement).getAttribute("aria-label") ?? (document.activeElement as HTMLElement).textContent];
    for (let i = 1; i < path.length; i++) {
      await user.keyboard("{Tab}");
      const at = document.activeElement as HTMLElement;
      visited.push(at.getAttribute("aria-label") ?? at.textContent);
    }
    expect(visited).toEqual(path);
    await user.keyboard("Hello from Tess");
    expect(body().value).toBe("Hello from Tess");
    expect(chips()).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Remove Alice Martin" }).tabIndex).toBe(-1);
  });

  it.each([["{Enter}"], [" "]])("the Cc link reached with Tab opens the Cc and Bcc rows with %s", async (key) => {
    open();
    await flush();
    const user = userEvent.setup();
    await user.click(screen.getByRole("combobox", { name: "To" }));
    await user.keyboard("{Tab}");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cc" }));
    await user.keyboard(key);
    expect(screen.getByRole("combobox", { name: "Cc" })).toBeTruthy();
    expect(screen.getByRole("combobox", { name: "Bcc" })).toBeTruthy();
  });
});

describe("sending", () => {
  it("only Cc filled leaves Send disabled", async () => {
    open();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Cc" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Cc" }), { target: { value: "c@x.org, " } });
    expect(sendButton().disabled).toBe(true);
  });

  it.each([
    ["saved", false, null],
    ["alreadyPresent", false, null],
    ["local", false, null],
    ["failed", true, 'Message sent, but saving a copy to "Sent" failed.'],
    ["noSentFolder", true, 'Message sent, but no "Sent" folder was found on this account: no copy was kept.'],
  ])("outcome %s: window stays %s", async (outcome, stays, warning) => {
    shell.on("send_email", outcome);
    open({ to: "ann@x.org" });
    await flush();
    fireEvent.click(sendButton());
    await flush();
    expect(useUiStore.getState().composerOpen).toBe(stays);
    if (warning) {
      expect(screen.getByText(warning)).toBeTruthy();
      expect(sendButton().disabled).toBe(true);
      // The message went out: closing now loses nothing and asks nothing.
      fireEvent.click(screen.getByRole("button", { name: "Discard this message" }));
      await flush();
      expect(shell.callsOf("plugin:dialog|message")).toHaveLength(0);
      expect(useUiStore.getState().composerOpen).toBe(false);
    }
  });

  it.each([
    ["desk@elsewhere.net", true],
    ["ann@corp.com", false],
  ])("with To %s the reply-to notice shows: %s", async (to, shown) => {
    open({ to, body: "x", replyToElsewhere: { replyTo: "desk@elsewhere.net", from: "ann@corp.com" } });
    await flush();
    expect(Boolean(screen.queryByText("Your reply will go to desk@elsewhere.net, not to ann@corp.com."))).toBe(shown);
  });

  it("a reply from a continued draft marks the source answered and discards the draft, also when some Bcc were refused", async () => {
    useMailStore.setState({ currentFolder: "INBOX", emails: [{ uid: 7, seen: true, flagged: false }] as never });
    shell.on("send_email", () => {
      throw "partial_bcc: refused: x@y.org ";
    });
    open({
      to: "ann@x.org",
      body: "ok",
      inReplyTo: "<m@x>",
      origin: { accountId: "a", folder: "INBOX", uid: 7, kind: "answered" },
      draft: { accountId: "a", key: "m@x", messageId: "<d@corp.com>" },
    });
    await flush();
    fireEvent.click(sendButton());
    await flush();
    expect(shell.callsOf("mark_replied")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 7, forwarded: false });
    expect(shell.callsOf("discard_reply_draft")[0].args).toEqual({ accountId: "a", key: "m@x", messageId: "<d@corp.com>" });
    expect(useMailStore.getState().emails[0]).toMatchObject({ answered: true });
    expect(screen.getByText("refused: x@y.org")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(useUiStore.getState().composerOpen).toBe(true);
  });

  it("a double click sends once", async () => {
    open({ to: "ann@x.org" });
    await flush();
    fireEvent.click(sendButton());
    fireEvent.click(sendButton());
    await flush();
    expect(shell.callsOf("send_email")).toHaveLength(1);
  });

  it.each(["SMTP 554 rejected", "SMTP: partial Bcc refused"])(
    "a failure %j is shown as the error and nothing is marked",
    async (reason) => {
      shell.on("send_email", () => {
        throw reason;
      });
      open({ to: "ann@x.org", origin: { accountId: "a", folder: "INBOX", uid: 7, kind: "answered" } });
      await flush();
      fireEvent.click(sendButton());
      await flush();
      expect(screen.getByRole("alert").textContent).toBe(reason);
      expect(shell.callsOf("mark_replied")).toHaveLength(0);
      expect(sendButton().disabled).toBe(false);
    },
  );

  it("a forward switched to an attachment leaves the body and is sent with asAttachment, marked forwarded", async () => {
    const block = "\n\n---------- Forwarded message ----------\nFrom: Ann\n\nold\n";
    open({
      subject: "Fwd: x",
      body: block,
      origin: { accountId: "a", folder: "INBOX", uid: 4, kind: "forwarded" },
      forward: { accountId: "a", folder: "INBOX", uid: 4, asAttachment: false, inlineBlock: block, emlName: "x.eml", attachmentCount: 0 },
    });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Attach as .eml" }));
    expect(body().value).toBe("");
    expect(screen.getByText("Original message attached: x.eml")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "To" }), { target: { value: "bob@y.org, " } });
    fireEvent.click(sendButton());
    await flush();
    expect(sentEmail().forward).toEqual({ accountId: "a", folder: "INBOX", uid: 4, asAttachment: true });
    expect(shell.callsOf("mark_replied")[0].args).toMatchObject({ forwarded: true });
  });

  it("attached files take their type from the extension; a dropped forward is not sent", async () => {
    shell.on("plugin:dialog|open", ["/home/me/Report.PDF", "C:\\docs\\notes.txt"]);
    open({ to: "bob@y.org", forward: { accountId: "a", folder: "INBOX", uid: 4, asAttachment: true, emlName: "x.eml" } });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Attach a file" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Don't attach the original message" }));
    fireEvent.click(sendButton());
    await flush();
    expect(shell.callsOf("plugin:dialog|open")[0].args).toEqual({ options: { multiple: true } });
    expect(sentEmail().email.attachments).toEqual([
      { name: "Report.PDF", mime: "application/pdf", path: "/home/me/Report.PDF" },
      { name: "notes.txt", mime: "text/plain", path: "C:\\docs\\notes.txt" },
    ]);
    expect(sentEmail()).not.toHaveProperty("forward");
  });
});

describe("newsletter mode", () => {
  const list = { id: "l1", name: "Members", slug: "members", suspended: false, counts: { active: 12 }, senderAddress: "news@club.org", senderName: "Club" };

  const dnsErrors = { ok: false, domain: "corp.com", checks: [{ id: "spf", level: "error", title: "SPF", detail: "missing" }, { id: "dkim", level: "warn", title: "DKIM", detail: "weak" }] };

  async function chooseList(check: unknown = dnsErrors) {
    shell.on("lists_all", [list]).on("newsletter_domain_check", check).on("newsletter_start", { total: 12, listName: "Members" });
    open();
    await flush();
    const to = screen.getByRole("combobox", { name: "To" });
    // The suggestions open once something is typed.
    fireEvent.change(to, { target: { value: "mem" } });
    await flush();
    fireEvent.mouseDown(screen.getByRole("option", { name: /Members/ }));
    await flush();
  }

  it.each([
    ["an empty subject", async () => undefined, "A newsletter needs a subject."],
    ["another recipient", async () => {
      fireEvent.change(screen.getByRole("combobox", { name: "To" }), { target: { value: "x@y.org, " } });
    }, "A newsletter goes out on its own: remove the other recipients."],
  ])("%s disables Send and says why", async (_n, act_, reason) => {
    await chooseList();
    await act_();
    expect(sendButton().disabled).toBe(true);
    expect(screen.getByText(reason)).toBeTruthy();
  });

  it("an attachment disables Send and says why", async () => {
    shell.on("plugin:dialog|open", ["/f.pdf"]);
    await chooseList();
    fireEvent.change(screen.getByRole("textbox", { name: "Subject" }), { target: { value: "News" } });
    fireEvent.click(screen.getByRole("button", { name: "Attach a file" }));
    await flush();
    expect(sendButton().disabled).toBe(true);
    expect(screen.getByText("Attachments aren't sent to lists: remove them.")).toBeTruthy();
  });

  it("a domain with DNS errors asks first, then the newsletter starts and the window closes", async () => {
    shell.on("plugin:dialog|message", "Send anyway");
    await chooseList();
    fireEvent.change(screen.getByRole("textbox", { name: "Subject" }), { target: { value: "News" } });
    fireEvent.change(body(), { target: { value: "Hello" } });
    fireEvent.click(sendButton());
    await flush();
    expect(shell.callsOf("plugin:dialog|message")[0].args).toMatchObject({ message: expect.stringContaining("DNS problems: SPF.") });
    expect(shell.callsOf("newsletter_start")[0].args).toEqual({ accountId: "a", listId: "l1", subject: "News", bodyText: "Hello\n\n-- \nJo\nCorp" });
    expect(shell.callsOf("send_email")).toHaveLength(0);
    expect(toasts()).toContain("Started sending \u201cNews\u201d to 12 subscribers of \u201cMembers\u201d.");
    expect(useUiStore.getState().composerOpen).toBe(false);
  });
  // The service's answer reaches us unchanged: one of another shape must not take the composer down.
  it.each([
    ["without checks", { ok: true }],
    ["with checks that are not a list", { ok: false, domain: "corp.com", checks: "spf" }],
    ["that is not an object", "fine"],
  ])("a domain check %s shows no check and the newsletter still goes out without asking", async (_n, check) => {
    await chooseList(check);
    fireEvent.change(screen.getByRole("textbox", { name: "Subject" }), { target: { value: "News" } });
    fireEvent.change(body(), { target: { value: "Hello" } });
    expect(document.querySelector("[data-newsletter] details")).toBeNull();
    fireEvent.click(sendButton());
    await flush();
    expect(shell.callsOf("plugin:dialog|message")).toHaveLength(0);
    expect(shell.callsOf("newsletter_start")).toHaveLength(1);
    expect(useUiStore.getState().composerOpen).toBe(false);
  });
});

describe("replies to encrypted mail", () => {
  const quote = "\n\nOn Monday, Ann wrote:\n> The budget is 4200 euros.\n";
  const coverage = (missing: string[]) => ({ smime: { available: true, missing, ownKey: true }, openpgp: { available: false, missing: [], ownKey: false } });

  it("encrypts when every recipient has a key, and offers no list", async () => {
    shell.on("encryption_coverage", coverage([])).on("lists_all", [{ id: "l", name: "L", slug: "l" }]);
    open({ to: "ann@x.org", body: quote, quote, encrypted: "smime" });
    await waitFor(() => expect(screen.getByText("Will be encrypted (S/MIME)")).toBeTruthy());
    expect(shell.callsOf("lists_all")).toHaveLength(0);
    fireEvent.click(sendButton());
    await flush();
    expect(sentEmail().encrypt).toBe("smime");
  });

  it("without a key it warns, and sending in the clear needs the confirmation", async () => {
    shell.on("encryption_coverage", coverage(["ann@x.org"])).on("plugin:dialog|message", "Cancel");
    open({ to: "ann@x.org", body: quote, quote, encrypted: "smime" });
    await waitFor(() => expect(screen.getByText("Will be sent unencrypted: no encryption key for ann@x.org.")).toBeTruthy());
    fireEvent.click(sendButton());
    await flush();
    expect(shell.callsOf("plugin:dialog|message")[0].args).toMatchObject({ message: expect.stringContaining("(no key for ann@x.org)") });
    expect(shell.callsOf("send_email")).toHaveLength(0);
  });

  it("a quote edited inside is not removed; an intact one is", async () => {
    shell.on("encryption_coverage", coverage(["ann@x.org"]));
    open({ to: "ann@x.org", body: quote, quote, encrypted: "smime" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove the quote" })).toBeTruthy());
    fireEvent.change(body(), { target: { value: "Yes\n\nOn Monday, Ann wrote:\nThe budget is 4200 euros.\n> too much?\n" } });
    fireEvent.click(screen.getByRole("button", { name: "Remove the quote" }));
    expect(toasts()).toContain("The quote was edited: edit or remove it by hand. The message stays protected.");
    expect(body().value).toContain("4200");
    fireEvent.change(body(), { target: { value: `Yes${quote}` } });
    fireEvent.click(screen.getByRole("button", { name: "Remove the quote" }));
    expect(body().value).toBe("Yes");
    expect(screen.getByText("Quote removed. Your reply to an encrypted email would still be sent unencrypted.")).toBeTruthy();
  });
});

describe("discarding", () => {
  it("an untouched blank message closes without asking", async () => {
    open();
    await flush();
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Subject" }), { key: "Escape" });
    await flush();
    expect(shell.callsOf("plugin:dialog|message")).toHaveLength(0);
    expect(useUiStore.getState().composerOpen).toBe(false);
  });

  it.each([["Discard", false], ["Keep writing", true]])("with text, answering %s leaves the window open: %s", async (answer, stays) => {
    shell.on("plugin:dialog|message", answer);
    open({ subject: "Draft" });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Discard this message" }));
    await flush();
    expect(shell.callsOf("plugin:dialog|message")[0].args).toMatchObject({ title: "Discard this message?" });
    expect(useUiStore.getState().composerOpen).toBe(stays);
  });

  it("Escape with open suggestions closes them and never reaches the discard", async () => {
    shell.on("contacts_search", [{ email: "ann@x.org", name: "Ann" }]);
    open({ subject: "Draft" });
    await flush();
    const user = userEvent.setup();
    await user.type(screen.getByRole("combobox", { name: "To" }), "an");
    await waitFor(() => expect(screen.getByRole("option", { name: /Ann/ })).toBeTruthy());
    await user.keyboard("{Escape}");
    await flush();
    expect(screen.queryByRole("option")).toBeNull();
    expect(shell.callsOf("plugin:dialog|message")).toHaveLength(0);
    expect(useUiStore.getState().composerOpen).toBe(true);
  });
});

describe("window", () => {
  it("minimising leaves the header; a click on it restores; the title follows the subject", async () => {
    open({ subject: "  Plans  " });
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Plans" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Minimize" }));
    expect(screen.queryByRole("textbox", { name: "Message" })).toBeNull();
    fireEvent.click(dialog.querySelector("header")!);
    expect(screen.getByRole("textbox", { name: "Message" })).toBeTruthy();
  });

  it("a send's notice is brought into sight when drawn and again on restoring; typing after it leaves the scroll alone", async () => {
    const shown = vi.fn();
    HTMLElement.prototype.scrollIntoView = shown;
    onTestFinished(() => void delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView);
    shell.on("send_email", () => {
      throw "partial_bcc: refused: x@y.org ";
    });
    open({ to: "ann@x.org", subject: "Plans" });
    await flush();
    fireEvent.click(sendButton());
    await flush();
    expect(shown.mock.contexts).toEqual([screen.getByText("refused: x@y.org")]);
    fireEvent.change(body(), { target: { value: "one more line" } });
    expect(shown).toHaveBeenCalledTimes(1);
    const dialog = screen.getByRole("dialog", { name: "Plans" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Minimize" }));
    fireEvent.click(dialog.querySelector("header")!);
    expect(shown.mock.contexts).toEqual([expect.anything(), screen.getByText("refused: x@y.org")]);
  });

  it("dragging the left edge past the minimum width holds the right edge; the header moves the window", async () => {
    Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
    // jsdom has no pointer events of its own: mouse events carry the same coordinates.
    if (!("PointerEvent" in window)) Object.assign(window, { PointerEvent: class extends MouseEvent {} });
    open({ subject: "Plans" });
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Plans" });
    expect([dialog.style.left, dialog.style.width]).toEqual(["528px", "720px"]);
    fireEvent.pointerDown(dialog.querySelector('[data-handle="w"]')!, { clientX: 528, clientY: 400 });
    fireEvent.pointerMove(window, { clientX: 1000, clientY: 400 });
    fireEvent.pointerUp(window);
    expect([dialog.style.left, dialog.style.width]).toEqual(["828px", "420px"]);
    fireEvent.pointerDown(dialog.querySelector("header")!, { clientX: 900, clientY: 220 });
    fireEvent.pointerMove(window, { clientX: 800, clientY: 120 });
    fireEvent.pointerUp(window);
    expect([dialog.style.left, dialog.style.top]).toEqual(["728px", "108px"]);
    fireEvent.doubleClick(dialog.querySelector("header")!);
    expect(dialog.getAttribute("data-maximized")).toBe("true");
  });

  it("on a narrow screen it is a full-screen modal with Send in its header", async () => {
    setNarrow(true);
    open({ to: "ann@x.org" });
    await flush();
    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("data-composer")).toBe("modal");
    expect(within(dialog.querySelector("header")!).getByRole("button", { name: /Send/ })).toBeTruthy();
  });
});
