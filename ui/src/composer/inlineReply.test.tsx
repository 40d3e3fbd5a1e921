import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { InlineReply, type ForeignDraft, type ReplyPlan } from "./InlineReply";
import { useReplyDraftStore, type ReplyDraft } from "./replyDrafts";

let shell: FakeShell;
// React draws work from outside its own events on this, not on the (faked) timers.
const realImmediate = (globalThis as unknown as { setImmediate: (run: () => void) => void }).setImmediate;
const onSent = vi.fn();

const QUOTE = "\n\nOn Monday, Ann wrote:\n> Lunch?\n";
const plan: ReplyPlan = {
  to: ["ann@x.org"],
  all: ["ann@x.org", "bob@y.org"],
  who: "Ann",
  subject: "Re: Lunch",
  inReplyTo: "<open@x.org>",
  references: ["<root@x.org>"],
  quote: () => QUOTE,
  origin: { accountId: "a", folder: "INBOX", uid: 9, kind: "answered" },
  encrypted: null,
  elsewhere: () => null,
};

function mount(o: { foreign?: ForeignDraft[]; ids?: string[]; plan?: ReplyPlan } = {}) {
  return render(
    <InlineReply accountId="a" address="me@corp.com" plan={o.plan ?? plan} messageIds={o.ids ?? ["<open@x.org>", "<root@x.org>"]} foreignDrafts={o.foreign ?? []} onSent={onSent} />,
  );
}

const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const box = () => screen.getByRole("textbox", { name: "Your reply to Ann" }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const saves = () => shell.callsOf("save_reply_draft").map((c) => (c.args as { draft: ReplyDraft }).draft);
const sent = () => shell.callsOf("send_email").map((c) => c.args as { email: { bodyText: string; inReplyTo: string | null } });
const status = () => document.getElementById("reponse-statut")?.textContent;
const undo = () => act(() => useToastStore.getState().toasts.find((t) => t.action)!.action!.run());

async function openBox() {
  fireEvent.click(screen.getByRole("button", { name: "Reply to Ann…" }));
  await later(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  onSent.mockClear();
  useLanguageStore.getState().setChoice("en");
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  useMailStore.getState().reset();
  useReplyDraftStore.setState({ byAccount: {}, status: {} });
  useToastStore.setState({ toasts: [] });
  useUiStore.setState({ composerOpen: false, composerReplyTo: null });
  shell = installFakeShell()
    .on("reply_drafts", [])
    .on("save_reply_draft", "saved")
    .on("discard_reply_draft", null)
    .on("get_default_signature", null)
    .on("send_email", "saved")
    .on("mark_replied", null);
});
afterEach(() => vi.useRealTimers());

describe("drafts while typing", () => {
  it("saves once, 1500 ms after the last keystroke", async () => {
    mount();
    await openBox();
    type("a");
    type("ab");
    type("abc");
    await later(1000);
    type("abcd");
    await later(1499);
    expect(saves()).toHaveLength(0);
    await later(1);
    expect(saves().map((d) => d.body)).toEqual(["abcd"]);
    expect(saves()[0]).toMatchObject({ key: "open@x.org", to: ["ann@x.org"], inReplyTo: "<open@x.org>", subject: "Re: Lunch" });
    expect(status()).toBe("Draft saved, on the server too");
  });

  it("clearing the text discards the draft on the device and on the server", async () => {
    mount();
    await openBox();
    type("hello");
    await later(1500);
    type("");
    await later(1500);
    expect(shell.callsOf("discard_reply_draft")[0].args).toMatchObject({ accountId: "a", key: "open@x.org" });
    expect(useReplyDraftStore.getState().byAccount.a).toEqual([]);
  });

  it("a failed save shows the offline status and the next keystroke saves again", async () => {
    shell.on("save_reply_draft", () => {
      throw "unreachable";
    });
    mount();
    await openBox();
    type("hello");
    await later(1500);
    expect(status()).toBe("Draft kept on this device (server unreachable, retried on the next save)");
    shell.on("save_reply_draft", "saved");
    type("hello!");
    await later(1500);
    expect(saves().map((d) => d.body)).toEqual(["hello", "hello!"]);
    expect(status()).toBe("Draft saved, on the server too");
  });

  it("reply all changes the recipients and saves at once", async () => {
    mount();
    await openBox();
    type("hi");
    fireEvent.click(screen.getByRole("button", { name: "Reply all" }));
    await later(0);
    expect(saves().at(-1)?.to).toEqual(["ann@x.org", "bob@y.org"]);
  });
});

describe("resuming", () => {
  it("a draft written elsewhere with formatting is edited as a copy under a new Message-ID", async () => {
    shell
      .on("fetch_email", { messageId: "<their@corp.com>", references: ["<root@x.org>", "<open@x.org>"], subject: "Re: Lunch", to: [{ name: "Ann", addr: "ann@x.org" }], bodyText: " Draft text \n" })
      .on("foreign_draft_losses", ["html", "attachments"]);
    mount({ foreign: [{ folder: "Drafts", uid: 3, snippet: "Draft text" }] });
    fireEvent.click(screen.getByRole("button", { name: "Resume draft: Draft text" }));
    await later(0);
    expect(box().value).toBe("Draft text");
    expect(screen.getByText(/This draft has formatting and attachments, which a reply here does not keep/)).toBeTruthy();
    type("Draft text, more");
    await later(1500);
    const saved = saves()[0];
    expect(saved.messageId).not.toBe("<their@corp.com>");
    expect(saved).toMatchObject({ key: "open@x.org", inReplyTo: "<open@x.org>", references: ["<root@x.org>"], to: ["Ann <ann@x.org>"] });
  });

  it.each([
    ["no losses keeps the draft's own Message-ID", () => [], "<their@corp.com>", null],
    ["unknown losses edit a copy", () => { throw "offline"; }, null, "Draft not checked (server unreachable): you are editing a copy, the original stays in Drafts."],
  ])("%s", async (_n, losses, wantId, note) => {
    shell.on("fetch_email", { messageId: "<their@corp.com>", references: ["<open@x.org>"], bodyText: "x" }).on("foreign_draft_losses", losses);
    mount({ foreign: [{ folder: "Drafts", uid: 3, snippet: "x" }] });
    fireEvent.click(screen.getByRole("button", { name: "Resume draft: x" }));
    await later(0);
    type("xy");
    await later(1500);
    if (wantId) expect(saves()[0].messageId).toBe(wantId);
    else expect(saves()[0].messageId).not.toBe("<their@corp.com>");
    expect(document.querySelector("[data-note]")?.textContent ?? null).toBe(note);
  });

  it("a failed fetch shows the error and leaves the box closed", async () => {
    shell.on("fetch_email", () => {
      throw "no such message";
    });
    mount({ foreign: [{ folder: "Drafts", uid: 3, snippet: "x" }] });
    fireEvent.click(screen.getByRole("button", { name: "Resume draft: x" }));
    await later(0);
    expect(useToastStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([["no such message", "error"]]);
    expect(screen.queryByRole("textbox")).toBeNull();
  });
});

describe("sending", () => {
  it("after the delay the reply goes out with the quote, marks the message and drops the draft", async () => {
    mount();
    await openBox();
    type("Yes!");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await later(0);
    expect(screen.getByText("Sending…")).toBeTruthy();
    expect(saves().map((d) => d.body)).toEqual(["Yes!"]);
    expect(sent()).toHaveLength(0);
    await later(5000);
    expect(sent()[0].email.bodyText).toBe(`Yes!${QUOTE}`);
    expect(sent()[0].email.inReplyTo).toBe("<open@x.org>");
    expect(shell.callsOf("mark_replied")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 9, forwarded: false });
    expect(shell.callsOf("discard_reply_draft")).toHaveLength(1);
    expect(onSent).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Sent")).toBeTruthy();
  });

  it("Undo within the delay sends nothing, keeps the draft and reopens the text", async () => {
    mount();
    await openBox();
    type("Maybe later");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await later(2000);
    undo();
    await later(5000);
    expect(sent()).toHaveLength(0);
    expect(box().value).toBe("Maybe later");
    expect(useReplyDraftStore.getState().byAccount.a.map((d) => d.body)).toEqual(["Maybe later"]);
  });

  it("a draft answering another message of the conversation neither quotes nor marks the open one", async () => {
    useReplyDraftStore.setState({
      byAccount: { a: [{ key: "root@x.org", messageId: "<d1@corp.com>", to: ["bob@y.org"], cc: [], subject: "Re: Start", inReplyTo: "<root@x.org>", references: [], body: "Older answer", updatedAt: 5 }] },
    });
    shell.on("reply_drafts", () => useReplyDraftStore.getState().byAccount.a);
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Resume draft: Older answer" }));
    await later(0);
    fireEvent.keyDown(box(), { key: "Enter", ctrlKey: true });
    await later(5000);
    expect(sent()[0].email).toMatchObject({ bodyText: "Older answer", inReplyTo: "<root@x.org>", to: ["bob@y.org"], subject: "Re: Start" });
    expect(shell.callsOf("mark_replied")).toHaveLength(0);
    expect(shell.callsOf("discard_reply_draft")[0].args).toMatchObject({ key: "root@x.org", messageId: "<d1@corp.com>" });
  });

  it("a second press while the first send is starting does nothing", async () => {
    mount();
    await openBox();
    type("Once");
    const send = screen.getByRole("button", { name: "Send" });
    fireEvent.click(send);
    fireEvent.click(send);
    await later(5000);
    expect(sent()).toHaveLength(1);
  });
});

describe("hand-off and discard", () => {
  it("the full editor gets the text with the quote, the origin and the draft to discard after sending", async () => {
    mount();
    await openBox();
    type("Longer answer");
    fireEvent.click(screen.getByRole("button", { name: "Open in the full editor" }));
    const seed = useUiStore.getState().composerReplyTo as Record<string, unknown>;
    expect(seed).toMatchObject({
      subject: "Re: Lunch",
      to: "ann@x.org",
      inReplyTo: "<open@x.org>",
      body: `Longer answer${QUOTE}`,
      origin: plan.origin,
      draft: { accountId: "a", key: "open@x.org" },
    });
    await later(0);
    expect(saves().map((d) => d.body)).toEqual(["Longer answer"]);
  });

  it.each([
    [null, "Draft deleted.", "info"],
    ["refused", "Draft deleted here, but not on the server", "error"],
  ])("deleting the draft (server failure: %s)", async (failure, text, tone) => {
    if (failure)
      shell.on("discard_reply_draft", () => {
        throw failure;
      });
    mount();
    await openBox();
    type("oops");
    await later(1500);
    fireEvent.click(screen.getByRole("button", { name: "Delete draft" }));
    await later(0);
    expect(useToastStore.getState().toasts.map((t) => [t.text, t.tone])).toContainEqual([text, tone]);
    expect(screen.getByRole("button", { name: "Reply to Ann…" })).toBeTruthy();
  });
});

describe("the reader's reply buttons and encrypted conversations", () => {
  const reply = (all: boolean) => act(() => void window.dispatchEvent(new CustomEvent("velta:inline-reply", { detail: { all } })));

  it("Reply all opens the editor with every recipient; with a draft, Reply resumes it", async () => {
    mount();
    reply(true);
    await later(0);
    expect(document.querySelector("[data-recipients]")?.textContent).toBe("ann@x.org, bob@y.org");
    expect(document.activeElement).toBe(box());
    type("kept");
    fireEvent.keyDown(box(), { key: "Escape" });
    await later(0);
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(saves().map((d) => d.body)).toEqual(["kept"]);
    reply(false);
    await later(0);
    expect(box().value).toBe("kept");
  });

  it("the reply key's opening gives the text area the focus and brings the editor into view, even when a timer comes first", async () => {
    mount();
    const shown = vi.fn();
    HTMLElement.prototype.scrollIntoView = shown;
    onTestFinished(() => void delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView);
    // As the reader's r key sends it: from the window's key listener, outside React's
    // events, so React draws the editor at its own pace; a zero timer set meanwhile fires first.
    window.dispatchEvent(new CustomEvent("velta:inline-reply", { detail: { all: false } }));
    vi.advanceTimersByTime(0);
    await act(async () => {
      for (let i = 0; i < 5; i++) await new Promise<void>((r) => realImmediate(() => r()));
    });
    expect(document.activeElement).toBe(box());
    expect(shown.mock.contexts).toContain(box().parentElement);
  });

  it("a reply to encrypted mail keeps its draft on the device, and sending in the clear needs consent", async () => {
    shell
      .on("save_reply_draft", "protected")
      .on("encryption_coverage", { smime: { available: true, missing: ["ann@x.org"], ownKey: true }, openpgp: { available: false, missing: [], ownKey: false } })
      .on("plugin:dialog|message", "Cancel");
    mount({ plan: { ...plan, encrypted: "smime" } });
    await openBox();
    await later(250);
    expect(screen.getByText("Will be sent unencrypted: no encryption key for ann@x.org.")).toBeTruthy();
    expect(screen.queryByText("Draft not saved on the server (reply to an encrypted email).")).toBeNull();
    type("secret");
    await later(1500);
    expect(saves()[0]).toMatchObject({ localOnly: true, encrypted: "smime" });
    expect(status()).toBe("Draft kept on this device only (reply to an encrypted email)");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await later(5000);
    expect(shell.callsOf("plugin:dialog|message")[0].args).toMatchObject({ title: "Send unencrypted?" });
    expect(sent()).toHaveLength(0);
    expect(box().value).toBe("secret");
  });
});
