import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { pillText, QuickReplies } from "./QuickReplies";

let shell: FakeShell;
const initialPrefs = usePrefsStore.getState();
const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const sent = () => shell.callsOf("send_email").map((c) => c.args as { email: Record<string, unknown>; encrypt?: string });

const message = (over: Record<string, unknown> = {}) => ({
  uid: 5,
  from: { name: "Ann", addr: "ann@x.org" },
  to: [{ addr: "me@corp.com" }],
  subject: "Lunch",
  messageId: "<m5@x.org>",
  references: ["<m1@x.org>"],
  meta: {},
  ...over,
});

function mount(m = message()) {
  return render(<QuickReplies message={m as never} accountId="a" folder="INBOX" />);
}

beforeEach(() => {
  vi.useFakeTimers();
  useLanguageStore.getState().setChoice("en");
  usePrefsStore.setState({ ...initialPrefs, quickReplies: ["Got it, thanks.", "x".repeat(60)] }, true);
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  useToastStore.setState({ toasts: [] });
  useUiStore.setState({ composerOpen: false, composerReplyTo: null });
  shell = installFakeShell().on("get_default_signature", { body: "Jo" }).on("send_email", "saved");
});
afterEach(() => vi.useRealTimers());

describe("quick replies", () => {
  it.each([
    ["short", "short"],
    ["x".repeat(48), "x".repeat(48)],
    ["x".repeat(49), `${"x".repeat(46)}…`],
  ])("pill of %j", (text, want) => {
    expect(pillText(text)).toBe(want);
  });

  it("one click sends after the undo delay, with the signature, and only once", async () => {
    mount();
    const pill = screen.getByRole("button", { name: "Got it, thanks." });
    expect(pill.title).toBe('Send "Got it, thanks." to ann@x.org');
    fireEvent.click(pill);
    await later(0);
    fireEvent.click(pill);
    await later(4999);
    expect(sent()).toHaveLength(0);
    await later(1);
    expect(sent()).toHaveLength(1);
    expect(sent()[0].email).toEqual({
      to: ["ann@x.org"], cc: [], bcc: [], subject: "Re: Lunch", bodyText: "Got it, thanks.\n\n-- \nJo", bodyHtml: null, attachments: [], inReplyTo: "<m5@x.org>", references: ["<m1@x.org>"],
    });
    expect(useToastStore.getState().toasts.map((t) => t.text)).toContain("Reply sent.");
    expect(shell.callsOf("mark_replied")).toHaveLength(0);
  });

  it("Undo sends nothing and frees the row for another choice", async () => {
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Got it, thanks." }));
    await later(100);
    act(() => useToastStore.getState().toasts.find((t) => t.action)!.action!.run());
    await later(6000);
    expect(sent()).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Got it, thanks." }));
    await later(5000);
    expect(sent()).toHaveLength(1);
  });

  it.each([
    ["a failed DMARC check", { meta: { auth: { dmarc: "fail" } } }],
    ["a suspicious sender domain", { meta: { fromDomain: { suspicious: true } } }],
    ["a Reply-To at another domain", { meta: { replyTo: [{ addr: "desk@elsewhere.net" }] } }],
  ])("%s opens the composer for review instead", async (_n, over) => {
    mount(message(over));
    const pill = screen.getByRole("button", { name: "Got it, thanks." });
    expect(pill.title).toMatch(/^Review "Got it, thanks\." before sending to .* \(unverified sender or reply going elsewhere\)$/);
    fireEvent.click(pill);
    await later(6000);
    expect(sent()).toHaveLength(0);
    expect(useUiStore.getState().composerReplyTo).toMatchObject({
      subject: "Re: Lunch", body: "Got it, thanks.", caret: 15, inReplyTo: "<m5@x.org>", origin: { accountId: "a", folder: "INBOX", uid: 5, kind: "answered" },
    });
  });

  it("shows nothing without texts or without anyone to answer", () => {
    mount(message({ from: { addr: "me@corp.com" } }));
    expect(screen.queryByRole("group")).toBeNull();
  });
});
