import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installSlots, slots } from "../app/slots";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useReaderStore } from "../stores/reader";
import { useUiStore } from "../stores/ui";
import { installFakeShell } from "../testing/fakeShell";
import { installReader } from "./install";
import { MessageView } from "./MessageView";
import { readerPlaces, type ReaderPlaces } from "./places";

const before = { ...readerPlaces };
const StandIn = slots.Composer;
beforeAll(() => installReader());
afterAll(() => {
  Object.assign(readerPlaces, before as ReaderPlaces);
  installSlots({ Composer: StandIn });
});

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  installFakeShell().on("read_receipts", []).on("link_rules", []).on("get_link_rules", []).on("message_reactions", []).on("thread_page", { messages: [], earlier: 0 }).on("reply_drafts", []);
  useMailStore.getState().reset();
  useReaderStore.getState().reset();
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@home.org", protocol: "imap" }], activeId: "a", loading: false } as never);
  installSlots({ Composer: () => null });
  useUiStore.setState({ composerOpen: false, composerReplyTo: null });
});

function open(detail: Record<string, unknown>, row: Record<string, unknown> = {}) {
  act(() =>
    useMailStore.setState({
      emails: [{ uid: 5, seen: true, flagged: false, ...row }] as never,
      selectedUid: 5,
      currentAccountId: "a",
      openFolder: "INBOX",
      currentEmail: { uid: 5, seen: true, flagged: false, from: { name: "Ann", addr: "ann@corp.com" }, subject: "Files", messageId: "<m5@x>", ...detail } as never,
      loadingEmail: false,
    }),
  );
}

describe("the reader with its extras installed", () => {
  it("shows attachments, sharing links and the reaction button around the body", () => {
    usePrefsStore.setState({ conversationBubbles: false });
    open({ bodyText: "See https://we.tl/t-abc", attachments: [{ name: "a.pdf", mime: "application/pdf", size: 10 }] });
    render(<MessageView />);
    expect(screen.getByRole("list", { name: "1 attachment" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "Online attachment" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "React" })).toBeTruthy();
  });

  it("reads a plain-text digest as its entries", () => {
    usePrefsStore.setState({ conversationBubbles: false });
    open({ bodyText: ["-".repeat(70), "From: Bob <b@x.org>", "Subject: Hi", "", "Text", "-".repeat(30), "End of X Digest", "***"].join("\n") });
    render(<MessageView />);
    expect(screen.getByRole("navigation", { name: "Contents" })).toBeTruthy();
  });

  it("draws the open message as the conversation's bubble and sends Reply to the inline box", () => {
    usePrefsStore.setState({ conversationBubbles: true });
    open({ bodyText: "Hello" });
    render(<MessageView />);
    expect(screen.getByRole("region", { name: "Conversation, 1 message" })).toBeTruthy();
    expect(useReaderStore.getState().conversationViews).toBe(1);
    let inline = 0;
    const onInline = () => inline++;
    window.addEventListener("velta:inline-reply", onInline);
    fireEvent.click(screen.getAllByRole("button", { name: "Reply" })[0]);
    window.removeEventListener("velta:inline-reply", onInline);
    expect(inline).toBe(1);
    expect(useUiStore.getState().composerOpen).toBe(false);
  });

  it("pages the conversation of the list row, since the opened message carries no thread id", async () => {
    usePrefsStore.setState({ conversationBubbles: true });
    const shell = installFakeShell()
      .on("read_receipts", [])
      .on("link_rules", [])
      .on("message_reactions", [])
      .on("reply_drafts", [])
      .on("thread_page", {
        messages: [
          { uid: 4, folder: "INBOX", messageId: "<m4@x>", fromName: "Bo", fromAddr: "bo@x.org", snippet: "Earlier", receivedAt: 1_700_000_000, seen: true },
          { uid: 5, folder: "INBOX", messageId: "<m5@x>", fromName: "Ann", fromAddr: "ann@corp.com", snippet: "Hello", receivedAt: 1_700_000_100, seen: true },
        ],
        earlier: 0,
      });
    open({ bodyText: "Hello" }, { threadId: "t9" });
    render(<MessageView />);
    expect(await screen.findByRole("region", { name: "Conversation, 2 messages" })).toBeTruthy();
    expect(shell.callsOf("thread_page")[0].args).toMatchObject({ accountId: "a", threadId: "t9" });
  });
});
