import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { useContext } from "react";
import { installSlots } from "../app/slots";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useReaderStore } from "../stores/reader";
import { useReplyDraftStore } from "../composer/replyDrafts";
import { useReceiptStore } from "../stores/receipts";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import type { ThreadRow } from "./conversationModel";
import { ConversationView } from "./ConversationView";
import { OpenSignatureFold } from "./signatureFoldContext";
import { ThreadNavigator } from "./ThreadNavigator";
import { THREAD_STEP_EVENT, useThreadPages } from "./useThreadPages";

let shell: FakeShell;
const row = (uid: number, more: Partial<ThreadRow> = {}): ThreadRow => ({ uid, folder: "INBOX", messageId: `<m${uid}@x>`, fromName: `P${uid}`, fromAddr: `p${uid}@x.org`, snippet: `snippet ${uid}`, receivedAt: 1_700_000_000 + uid, seen: true, ...more });
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  shell = installFakeShell().on("link_rules", []).on("get_link_rules", []).on("read_receipts", []);
  useMailStore.getState().reset();
  useReaderStore.getState().reset();
  usePrefsStore.setState({ conversationBubbles: true, mutedThreads: [], mutedSince: {} });
  useMailStore.setState({
    folders: [
      { name: "INBOX", displayName: "INBOX", role: "inbox", unread: 0 },
      { name: "Archive", displayName: "Archive", role: "archive", unread: 0 },
    ] as never,
    foldersAccountId: "a",
  });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@home.org", protocol: "imap" }], activeId: "a", loading: false } as never);
  installSlots({ Composer: () => null });
});

describe("thread pages", () => {
  it("fetches older pages until the open message is found", async () => {
    const pages: Record<string, unknown> = {
      null: { messages: [row(101), row(102)], earlier: 100 },
      "INBOX:101": { messages: [row(51), row(52)], earlier: 50 },
      "INBOX:51": { messages: [row(7), row(8)], earlier: 6 },
    };
    shell.on("thread_page", (a: { before: { folder: string; uid: number } | null }) => pages[a.before ? `${a.before.folder}:${a.before.uid}` : "null"]);
    const { result } = renderHook(() => useThreadPages("a", { folder: "INBOX", uid: 8, messageId: "<m8@x>" }, "t1"));
    await waitFor(() => expect(result.current.ready).toBe(true));
    expect(result.current.messages.map((r) => r.uid)).toEqual([7, 8, 51, 52, 101, 102]);
    expect(result.current.earlier).toBe(6);
    expect(shell.callsOf("thread_page").map((c) => c.args)).toEqual([
      { accountId: "a", threadId: "t1", before: null, limit: 50 },
      { accountId: "a", threadId: "t1", before: { folder: "INBOX", uid: 101 }, limit: 50 },
      { accountId: "a", threadId: "t1", before: { folder: "INBOX", uid: 51 }, limit: 50 },
    ]);

    shell.on("thread_page", () => {
      throw "gone";
    });
    await act(() => result.current.loadEarlier());
    expect(result.current.earlier).toBe(0);
  });

  it("steps with n and p through the rows, and not past the last", async () => {
    shell.on("thread_page", { messages: [row(1), row(2), row(3)], earlier: 0 }).on("fetch_email", { uid: 2, seen: true });
    const { result, rerender } = renderHook(({ uid }) => useThreadPages("a", { folder: "INBOX", uid, messageId: `<m${uid}@x>` }, "t1"), { initialProps: { uid: 3 } });
    await waitFor(() => expect(result.current.messages).toHaveLength(3));
    act(() => void window.dispatchEvent(new CustomEvent(THREAD_STEP_EVENT, { detail: 1 })));
    await flush();
    expect(shell.callsOf("fetch_email")).toHaveLength(0);
    act(() => void window.dispatchEvent(new CustomEvent(THREAD_STEP_EVENT, { detail: -1 })));
    await waitFor(() => expect(shell.callsOf("fetch_email")[0]?.args).toEqual({ accountId: "a", folder: "INBOX", uid: 2 }));
    rerender({ uid: 2 });
    await flush();
    // Moving inside the rows held refetches nothing.
    expect(shell.callsOf("thread_page")).toHaveLength(1);
  });

  it("reads the conversation again when it may have gained members elsewhere, the open message held or not", async () => {
    let held = [row(1), row(3)];
    shell.on("thread_page", () => ({ messages: held, earlier: 0 }));
    const { result } = renderHook(() => useThreadPages("a", { folder: "INBOX", uid: 3, messageId: "<m3@x>" }, "t1"));
    await waitFor(() => expect(result.current.messages).toHaveLength(2));
    held = [row(1), row(2, { folder: "Sent" }), row(3)];
    act(() => useMailStore.setState({ threadsRev: 1 }));
    await waitFor(() => expect(result.current.messages.map((r) => r.folder)).toEqual(["INBOX", "Sent", "INBOX"]));
    expect(shell.callsOf("thread_page")).toHaveLength(2);
  });

  it("shows the open message alone when the conversation can't be read", async () => {
    shell.on("thread_page", () => {
      throw "Command thread_page not found";
    });
    const { result } = renderHook(() => useThreadPages("a", { folder: "INBOX", uid: 3 }, "t1"));
    await waitFor(() => expect(result.current.ready).toBe(true));
    expect(result.current).toMatchObject({ messages: [], earlier: 0 });
  });
});

describe("bubbles", () => {
  const open = { uid: 4, folder: "INBOX", messageId: "<m4@x>", threadId: "t1", from: { name: "P4", addr: "p4@x.org" }, subject: "Plans", bodyText: "Open body", date: 1_700_000_004 };
  const mount = () =>
    render(
      <ConversationView message={open} accountId="a" folder="INBOX">
        <div>the open message</div>
      </ConversationView>,
    );

  it("lays the conversation out as a region, loads a bubble when opened and marks it read", async () => {
    shell
      .on("thread_page", { messages: [row(1), row(2, { seen: false }), row(3), row(4)], earlier: 0 })
      .on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, seen: a.uid !== 2, from: { name: `P${a.uid}`, addr: `p${a.uid}@x.org` }, bodyText: `Body ${a.uid}` }))
      .on("mark_read", null);
    mount();
    const region = await screen.findByRole("region", { name: "Conversation, 4 messages" });
    await waitFor(() => expect(within(region).getAllByRole("listitem")).toHaveLength(4));
    expect(within(region).getByRole("article").textContent).toBe("the open message");
    expect(useReaderStore.getState().conversationViews).toBe(1);
    // The unread one opens by itself and is marked read.
    await waitFor(() => expect(screen.getByText("Body 2")).toBeTruthy());
    await waitFor(() => expect(shell.callsOf("mark_read")[0]?.args).toEqual({ accountId: "a", folder: "INBOX", uid: 2, read: true }));
    expect(useMailStore.getState().seenNotes).toMatchObject({ ["a\u0000INBOX\u00002"]: true });
    expect(screen.queryByText("Body 1")).toBeNull();
    fireEvent.click(within(screen.getByRole("group", { name: /^Message 1 of 4, from P1/ })).getByRole("button", { name: /P1/ }));
    await waitFor(() => expect(screen.getByText("Body 1")).toBeTruthy());
    expect(shell.callsOf("mark_read")).toHaveLength(1);
  });

  it("tells what a row's header does inside the header itself, never in a window tooltip under the pointer", async () => {
    shell.on("thread_page", { messages: [row(1), row(2), row(4)], earlier: 0 });
    mount();
    const folded = await screen.findByRole("group", { name: /^Message 1 of 3, from P1/ });
    const header = within(folded).getByRole("button", { name: /P1/ });
    // The window's tooltip is drawn below the pointer, over the next row.
    expect(header.getAttribute("title")).toBeNull();
    const tip = header.querySelector("[data-tip]")!;
    expect(tip.textContent).toBe("Expand message");
    expect(tip.className).toMatch(/\babsolute\b/);
    expect(tip.className).toMatch(/\btop-1\/2\b/);
    expect(header.className).toMatch(/\brelative\b/);
    expect(header.getAttribute("aria-expanded")).toBe("false");
  });

  it("sends the inline reply with an empty line between the typed text and the quote", async () => {
    shell
      .on("thread_page", { messages: [row(4)], earlier: 0 })
      .on("reply_drafts", [])
      .on("save_reply_draft", "saved")
      .on("discard_reply_draft", null)
      .on("get_default_signature", null)
      .on("protection_verdict", { verdict: "none" })
      .on("send_email", "saved")
      .on("mark_replied", null);
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "Reply to P4…" }));
    fireEvent.change(await screen.findByRole("textbox", { name: "Your reply to P4" }), {
      target: { value: "Ligne un\nLigne deux (après Shift+Entrée)" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    // After the undo delay.
    await waitFor(() => expect(shell.callsOf("send_email")).toHaveLength(1), { timeout: 8000 });
    const body = (shell.callsOf("send_email")[0].args as { email: { bodyText: string } }).email.bodyText;
    expect(body).toMatch(/^Ligne un\nLigne deux \(après Shift\+Entrée\)\n\nOn .+, P4 <p4@x\.org> wrote:\n> Open body\n$/);
  }, 15000);

  it("draws a row's paperclip from its summary alone, an S/MIME one's too", async () => {
    shell.on("thread_page", { messages: [row(1, { hasAttachments: true, encrypted: true } as Partial<ThreadRow>), row(2, { hasAttachments: true }), row(4)], earlier: 0 });
    mount();
    const sealed = await screen.findByRole("group", { name: /^Message 1 of 3, from P1/ });
    expect(sealed.querySelector(".lucide-paperclip")).not.toBeNull();
    expect(sealed.querySelector(".lucide-lock")).toBeNull();
    const files = screen.getByRole("group", { name: /^Message 2 of 3, from P2/ });
    expect(files.querySelector(".lucide-paperclip")).not.toBeNull();
  });

  it("flags a look-alike sender domain on a bubble", async () => {
    shell
      .on("thread_page", { messages: [row(3, { seen: false, fromName: "Bank", fromAddr: "help@xn--pple-43d.com" }), row(4)], earlier: 0 })
      .on("fetch_email", { uid: 3, from: { name: "Bank", addr: "help@xn--pple-43d.com" }, bodyText: "Pay" })
      .on("mark_read", null);
    mount();
    await screen.findByText("Pay");
    expect(screen.getByLabelText("Misleading address")).toBeTruthy();
  });

  it.each([
    ["a failed DMARC check", { auth: { dmarc: "fail" }, fromDomain: { shown: "x.org" } }, /This sender could not be verified.*x\.org/],
    ["a look-alike domain", { fromDomain: { shown: "xn--pple-43d.com", suspicious: true } }, /imitate another one/],
  ])("shows %s in the bubble's warnings box", async (_, meta, text) => {
    shell
      .on("thread_page", { messages: [row(3, { seen: false }), row(4)], earlier: 0 })
      .on("fetch_email", { uid: 3, from: { name: "Bank", addr: "help@x.org" }, bodyText: "Pay", meta })
      .on("mark_read", null);
    mount();
    await screen.findByText("Pay");
    const bubble = screen.getByRole("group", { name: /^Message 1 of 2/ });
    expect(within(bubble).getByRole("alert").textContent).toMatch(text);
  });

  it("offers a retry when a bubble can't be loaded", async () => {
    let fail = true;
    shell.on("thread_page", { messages: [row(3, { seen: false }), row(4)], earlier: 0 }).on("fetch_email", () => {
      if (fail) throw "offline";
      return { uid: 3, bodyText: "Body 3" };
    }).on("mark_read", null);
    mount();
    await screen.findByText("This message can't be shown right now.");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("Body 3");
  });

  it("folds a long read run into one pill that shows it all", async () => {
    const rows = Array.from({ length: 20 }, (_, i) => row(i + 1, { seen: i !== 2 }));
    shell.on("thread_page", { messages: rows, earlier: 0 }).on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, bodyText: "x" })).on("mark_read", null);
    render(
      <ConversationView message={{ ...open, uid: 20, messageId: "<m20@x>" }} accountId="a" folder="INBOX">
        <div>open</div>
      </ConversationView>,
    );
    const pill = await screen.findByRole("button", { name: "Show 14 collapsed messages" });
    expect(pill.textContent).toBe("14 collapsed messages");
    fireEvent.click(pill);
    expect(screen.getAllByRole("listitem")).toHaveLength(20);
  });

  it("shows delivery and reads under the user's own message and resends to the refused", async () => {
    const mine = row(2, { fromAddr: "me@home.org", fromName: "Me", copies: [{ folder: "Sent", uid: 2 }] });
    useMailStore.setState({ folders: [{ name: "Sent", displayName: "Sent", role: "sent", unread: 0 }] as never, foldersAccountId: "a" });
    useReceiptStore.setState({
      byAccount: {
        a: {
          "m2@x": {
            messageId: "<m2@x>",
            recipients: ["p1@x.org", "bad@x.org"],
            requested: true,
            reads: [{ recipient: "p1@x.org", at: 1_700_000_100 }],
            deliveries: [{ recipient: "bad@x.org", action: "failed", status: "5.1.1" }],
          },
        },
      },
    });
    shell
      .on("thread_page", { messages: [row(1), mine, row(4)], earlier: 0 })
      .on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, subject: "Plans", references: ["<m1@x>"], bodyText: "Mine", to: [{ addr: "bad@x.org" }] }));
    mount();
    const line = await screen.findByText(/^Read by P1 on /);
    expect(line).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Fix the address and resend" }));
    await waitFor(() => expect(useUiStore.getState().composerReplyTo).toMatchObject({ to: "bad@x.org", subject: "Plans" }));
    expect(shell.callsOf("fetch_email").at(-1)?.args).toEqual({ accountId: "a", folder: "INBOX", uid: 2 });
  });

  it("reads the open message's body neither to draw it nor at the redraws after, only for a reply's quote or a fold", async () => {
    shell.on("thread_page", { messages: [row(4)], earlier: 0 });
    let reads = 0;
    const counted = () => {
      const m = { ...open };
      Object.defineProperty(m, "bodyText", { get: () => (reads++, "Open body\n-- \nP4"), enumerable: true });
      return m;
    };
    const { rerender } = render(
      <ConversationView message={counted()} accountId="a" folder="INBOX">
        <div>the open message</div>
      </ConversationView>,
    );
    await screen.findByRole("button", { name: "Reply to P4…" });
    // The same mail again, as its read mark or its reactions draw the reader anew.
    rerender(
      <ConversationView message={counted()} accountId="a" folder="INBOX">
        <div>the open message</div>
      </ConversationView>,
    );
    await flush();
    expect(reads).toBe(0);
  });

  it("folds the open message's signature when a later bubble repeats it, but not inside enclosed mail", async () => {
    shell.on("thread_page", { messages: [row(4), row(5)], earlier: 0 }).on("fetch_email", { uid: 5, bodyText: "Later\n-- \nAnn Lee" });
    const seen: (string | null)[] = [];
    function Probe() {
      seen.push(useContext(OpenSignatureFold));
      return null;
    }
    render(
      <ConversationView message={{ ...open, bodyText: "First\n-- \nAnn Lee" }} accountId="a" folder="INBOX">
        <Probe />
      </ConversationView>,
    );
    await waitFor(() => expect(seen.at(-1)).toBe("closed"));
  });

  it.each([
    ["a draft written elsewhere is offered to the reply box", [], 1],
    ["a draft of this device is not offered twice", [{ key: "k", messageId: "<m2@x>" }], 0],
  ])("%s", async (_n, local, shown) => {
    useMailStore.setState({ folders: [{ name: "Drafts", displayName: "Drafts", role: "drafts", unread: 0 }] as never, foldersAccountId: "a" });
    useReplyDraftStore.setState({ byAccount: { a: local as never } });
    shell.on("thread_page", { messages: [row(1), row(2, { folder: "Drafts", fromAddr: "me@home.org" }), row(4)], earlier: 0 }).on("reply_drafts", local);
    mount();
    const region = await screen.findByRole("region", { name: "Conversation, 2 messages" });
    await flush();
    expect(within(region).queryAllByText("Draft saved on another device")).toHaveLength(shown);
  });

  it("stops counting itself mounted once gone", async () => {
    shell.on("thread_page", { messages: [], earlier: 0 });
    const view = mount();
    await flush();
    expect(screen.getByRole("region", { name: "Conversation, 1 message" })).toBeTruthy();
    view.unmount();
    expect(useReaderStore.getState().conversationViews).toBe(0);
  });
});

describe("thread navigator", () => {
  const open = { uid: 3, messageId: "<m3@x>", threadId: "t1" };
  it("lists the other messages, opens one, reads an automatic reply and mutes the conversation", async () => {
    shell
      .on("thread_page", {
        messages: [row(1, { fromAddr: "me@home.org", copies: [{ folder: "INBOX", uid: 1 }, { folder: "Archive", uid: 8 }] }), row(2, { kind: "autoreply", snippet: "Out of office until 12/05." }), row(3)],
        earlier: 0,
      })
      .on("fetch_email", (a: { uid: number }) => ({ uid: a.uid, bodyText: " I am away. " }));
    render(<ThreadNavigator message={open} accountId="a" folder="INBOX" />);
    const nav = await screen.findByRole("navigation", { name: "1 other message in the conversation" });
    const [mine, , current] = within(nav).getAllByRole("listitem");
    expect(within(mine).getByRole("button").textContent).toMatch(/^Me/);
    expect(within(mine).getByLabelText("In: Inbox, Archive")).toBeTruthy();
    expect((within(current).getByRole("button") as HTMLButtonElement).disabled).toBe(true);

    const auto = within(nav).getByRole("button", { name: /P2: away until/ });
    fireEvent.click(auto);
    await screen.findByText("I am away.");
    expect(auto.getAttribute("aria-expanded")).toBe("true");

    fireEvent.click(within(mine).getByRole("button"));
    await waitFor(() => expect(shell.callsOf("fetch_email").at(-1)?.args).toEqual({ accountId: "a", folder: "INBOX", uid: 1 }));

    fireEvent.click(within(nav).getByRole("button", { name: "Mute" }));
    expect(usePrefsStore.getState().mutedThreads).toEqual(expect.arrayContaining(["m1@x", "m2@x", "m3@x"]));
    expect(within(nav).getByRole("button", { name: "Muted" }).getAttribute("aria-pressed")).toBe("true");
  });
});
