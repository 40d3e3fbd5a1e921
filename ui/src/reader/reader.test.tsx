import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installSlots, slots } from "../app/slots";
import { useLanguageStore } from "../i18n/store";
import { hasPolicyFirst, parseMail } from "../mail/mailDocument";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useReaderStore } from "../stores/reader";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { useUnifiedStore } from "../stores/unified";
import { deferred, setNarrow } from "../testing/deferred";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { MessageView } from "./MessageView";
import { FIT_MIN_SCALE, fitScale } from "./BodyView";
import { emlName } from "./replyQuote";

const FOLDERS = [
  { name: "INBOX", displayName: "INBOX", role: "inbox", unread: 0 },
  { name: "Archive", displayName: "Archive", role: "archive", unread: 0 },
  { name: "Junk", displayName: "Junk", role: "spam", unread: 0 },
  { name: "Trash", displayName: "Trash", role: "trash", unread: 0 },
  { name: "Work", displayName: "Work", role: "other", unread: 0 },
];
const initialPrefs = usePrefsStore.getState();
const StandInComposer = slots.Composer;
let shell: FakeShell;

function openMessage(detail: Record<string, unknown>, o: { folder?: string; rows?: unknown[]; accountId?: string } = {}) {
  const folder = o.folder ?? "INBOX";
  act(() => {
    useMailStore.setState({
      folders: FOLDERS as never,
      foldersAccountId: "a",
      currentFolder: folder,
      emails: (o.rows ?? [{ uid: detail.uid, seen: true, flagged: false, threadId: detail.threadId ?? null }]) as never,
      selectedUid: detail.uid as number,
      currentAccountId: o.accountId ?? "a",
      openFolder: folder,
      currentEmail: { seen: true, flagged: false, from: { name: "Ann", addr: "ann@corp.com" }, subject: "Plans", ...detail } as never,
      loadingEmail: false,
    });
  });
}

const toasts = () => useToastStore.getState().toasts.map((t) => t.text);
// The toolbar's button comes first; the bottom row repeats Reply and Forward.
const button = (name: string | RegExp) => screen.getAllByRole("button", { name })[0];
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  shell = installFakeShell().on("read_receipts", []).on("link_rules", []).on("get_link_rules", []);
  usePrefsStore.setState(initialPrefs, true);
  useMailStore.getState().reset();
  useUnifiedStore.getState().reset();
  useReaderStore.getState().reset();
  useUiStore.setState({ composerOpen: false, composerReplyTo: null, unifiedMode: false });
  useToastStore.setState({ toasts: [] });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@home.org", protocol: "imap" }], activeId: "a", loading: false });
  installSlots({ Composer: () => null });
});
afterEach(() => {
  installSlots({ Composer: StandInComposer });
  vi.useRealTimers();
});

describe("pane states", () => {
  it("shows the empty state, then the open message with its subject and sender", () => {
    render(<MessageView />);
    expect(screen.getByText("Choose a message to read")).toBeTruthy();
    openMessage({ uid: 5, subject: "Re: Plans", bodyText: "Hello" });
    expect(screen.getByRole("heading").textContent).toBe("Plans");
    expect(screen.getByText("Ann")).toBeTruthy();
    expect(screen.getByText("ann@corp.com")).toBeTruthy();
  });

  it("warns about a sender that failed verification and offers no domain trust for it", async () => {
    shell.on("cache_remote_images", { images: [], route: "proxy" });
    openMessage({
      uid: 5,
      bodyHtml: '<p>Hi</p><img src="https://img.corp.com/a.png">',
      meta: { auth: { dmarc: "fail" }, fromDomain: { shown: "corp.com", suspicious: false } },
    });
    act(() => usePrefsStore.setState({ trustedDomains: ["corp.com"] }));
    render(<MessageView />);
    expect(screen.getByRole("alert").textContent).toContain("This sender could not be verified");
    // A trusted domain proves nothing for a forged sender: the images stay hidden.
    expect(screen.getByText("Images hidden")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Always for @/ })).toBeNull();
    expect(shell.callsOf("cache_remote_images")).toHaveLength(0);
    fireEvent.click(button("Show images"));
    await waitFor(() => expect(shell.callsOf("cache_remote_images")).toHaveLength(1));
  });

  it("offers the sender's local time when the sender lives in another time zone", () => {
    // 19 Dec 2025, 06:27 UTC.
    const date = 1766125620;
    const local = -new Date(date * 1000).getTimezoneOffset();
    const cases: Array<[number, string]> = [
      [330, "11:57 AM for the sender (UTC+5:30)"],
      [-300, "1:27 AM for the sender (UTC\u22125)"],
    ];
    for (const [tzOffset, text] of cases.filter(([o]) => o !== local)) {
      openMessage({ uid: 5, date, bodyText: "Hello", meta: { tzOffset } });
      const { unmount } = render(<MessageView />);
      const toggle = screen.getByRole("button", { name: /, show the time for the sender$/ });
      expect(toggle.getAttribute("aria-pressed")).toBe("false");
      fireEvent.click(toggle);
      expect(toggle.textContent).toBe(text);
      expect(toggle.getAttribute("aria-pressed")).toBe("true");
      unmount();
    }
    // The same zone as the viewer's: the date alone.
    openMessage({ uid: 5, date, bodyText: "Hello", meta: { tzOffset: local } });
    render(<MessageView />);
    expect(screen.queryByRole("button", { name: /show the time for the sender/ })).toBeNull();
  });

  it("marks an expired offer with its clean-up buttons", async () => {
    shell.on("move_email", null);
    openMessage({ uid: 5, expires: 1_000, bodyText: "20% off" });
    render(<MessageView />);
    const chip = document.querySelector("[data-chip=expired]")!;
    expect(chip.textContent).toMatch(/^Offer expired on /);
    fireEvent.click(within(chip as HTMLElement).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(shell.callsOf("move_email")[0]?.args).toMatchObject({ uid: 5, target: "Trash" }));
  });

  it("leaves out Reply, Reply all and Forward while no composer is installed", () => {
    installSlots({ Composer: StandInComposer });
    openMessage({ uid: 5, bodyText: "Hello" });
    render(<MessageView />);
    expect(screen.queryByRole("button", { name: "Reply" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Forward" })).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("velta:mail-action", { detail: "reply" })));
    expect(useUiStore.getState().composerOpen).toBe(false);
  });
});

describe("conversation scope", () => {
  const members = [
    { uid: 5, folder: "INBOX", seen: true, flagged: false, messageId: "<m5>" },
    { uid: 40, folder: "Sent", seen: true, flagged: true, copies: [{ folder: "INBOX", uid: 6 }] },
    { uid: 41, folder: "Sent", seen: true, flagged: false },
  ];

  it("counts only members in the open folder, toggles to the message alone and tells what the actions now take", async () => {
    shell.on("thread_messages", members);
    openMessage({ uid: 5, threadId: "T" });
    render(<MessageView />);
    const toggle = await screen.findByRole("button", { name: "Actions apply to : Whole conversation (2)" });
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(toggle);
    const single = button("Actions apply to : This message only");
    expect(single.getAttribute("aria-pressed")).toBe("false");
    // Nothing in the reader changes: what the click did is told.
    expect(toasts()).toEqual(["Actions apply to : This message only"]);
    fireEvent.click(single);
    expect(toasts()).toContain("Actions apply to : Whole conversation (2)");
  });

  it("reads the members again when conversations grew elsewhere, keeping the chosen scope", async () => {
    let answer = members.slice(0, 1).concat({ uid: 6, folder: "INBOX", seen: true, flagged: false, messageId: "<m6>" });
    shell.on("thread_messages", () => answer);
    openMessage({ uid: 5, threadId: "T" });
    render(<MessageView />);
    fireEvent.click(await screen.findByRole("button", { name: "Actions apply to : Whole conversation (2)" }));
    answer = [...answer, { uid: 7, folder: "INBOX", seen: true, flagged: false, messageId: "<m7>" }];
    act(() => useMailStore.setState({ threadsRev: 1 }));
    await waitFor(() => expect(useReaderStore.getState().members).toHaveLength(3));
    expect(shell.callsOf("thread_messages")).toHaveLength(2);
    fireEvent.click(button("Actions apply to : This message only"));
    expect(button("Actions apply to : Whole conversation (3)")).toBeTruthy();
  });

  it("starring a partly flagged conversation unflags all of it, in the message's own folder", async () => {
    shell.on("thread_messages", members).on("mark_flagged", null);
    openMessage({ uid: 5, threadId: "T" }, { rows: [{ uid: 5, seen: true, flagged: false, threadId: "T" }, { uid: 6, seen: true, flagged: true, threadId: "T" }] });
    render(<MessageView />);
    await screen.findByRole("button", { name: /Whole conversation/ });
    fireEvent.click(button("Remove star"));
    await waitFor(() => expect(shell.callsOf("mark_flagged")).toHaveLength(2));
    expect(shell.callsOf("mark_flagged").map((c) => c.args)).toEqual([
      { accountId: "a", folder: "INBOX", uid: 5, flagged: false },
      { accountId: "a", folder: "INBOX", uid: 6, flagged: false },
    ]);
    await waitFor(() => expect(button("Add star")).toBeTruthy());
  });

  it("marks a message of another folder read in that folder, not the listed one", async () => {
    shell.on("mark_read", null);
    openMessage({ uid: 77, seen: true }, { folder: "INBOX", rows: [{ uid: 77, seen: true, flagged: false }] });
    act(() => useMailStore.setState({ openFolder: "Work" }));
    render(<MessageView />);
    fireEvent.click(button("Mark as unread"));
    await waitFor(() => expect(shell.callsOf("mark_read")).toHaveLength(1));
    expect(shell.callsOf("mark_read")[0].args).toMatchObject({ folder: "Work", uid: 77, read: false });
  });

  it("a thread answer for an older message is dropped", async () => {
    const late = deferred<unknown>();
    shell.on("thread_messages", (a: { threadId: string }) => (a.threadId === "OLD" ? late.promise : [{ uid: 9, folder: "INBOX", seen: true, flagged: false }]));
    openMessage({ uid: 5, threadId: "OLD" });
    render(<MessageView />);
    openMessage({ uid: 9, threadId: "NEW" });
    await flush();
    late.resolve(members);
    await flush();
    expect(useReaderStore.getState().members.map((m) => m.uid)).toEqual([9]);
    expect(screen.queryByRole("button", { name: /Whole conversation/ })).toBeNull();
  });
});

describe("deletion", () => {
  it("in an IMAP trash, asks once with the count and deletes every member there", async () => {
    shell
      .on("thread_messages", [
        { uid: 5, folder: "Trash", seen: true, flagged: false },
        { uid: 6, folder: "Trash", seen: true, flagged: false },
      ])
      .on("plugin:dialog|message", (a: { message: string }) => {
        expect(a.message).toBe("The 2 messages of this conversation will be permanently deleted from the server.");
        return "Delete";
      })
      .on("delete_email", null);
    openMessage({ uid: 5, threadId: "T" }, { folder: "Trash" });
    render(<MessageView />);
    await screen.findByRole("button", { name: /Whole conversation/ });
    fireEvent.click(button("Delete permanently"));
    await waitFor(() => expect(toasts()).toContain("Message deleted."));
    expect(shell.callsOf("delete_email").map((c) => (c.args as { uid: number }).uid)).toEqual([5, 6]);
  });

  it("in a POP3 account, deletes only the open message, and nothing when the box is cancelled", async () => {
    useAccountStore.setState({ accounts: [{ id: "a", email: "me@home.org", protocol: "pop3" }] });
    shell
      .on("thread_messages", [
        { uid: 5, folder: "INBOX", seen: true, flagged: false },
        { uid: 6, folder: "INBOX", seen: true, flagged: false },
      ])
      .on("delete_email", null);
    let answer = "Cancel";
    shell.on("plugin:dialog|message", () => answer);
    openMessage({ uid: 5, threadId: "T" });
    render(<MessageView />);
    await screen.findByRole("button", { name: /Whole conversation/ });
    fireEvent.click(button("Delete permanently"));
    await flush();
    expect(shell.callsOf("delete_email")).toHaveLength(0);
    answer = "Delete";
    fireEvent.click(button("Delete permanently"));
    await waitFor(() => expect(shell.callsOf("delete_email")).toHaveLength(1));
    expect(shell.callsOf("plugin:dialog|message")[1].args).toMatchObject({ message: "This message will be permanently deleted from the server." });
  });

  it("outside the trash, moves to the trash with an undo", async () => {
    shell.on("move_email", null);
    openMessage({ uid: 5, messageId: "<m5>" });
    render(<MessageView />);
    fireEvent.click(button("Delete"));
    await waitFor(() => expect(toasts()).toContain("Message moved to Trash."));
    expect(shell.callsOf("move_email")[0].args).toMatchObject({ folder: "INBOX", uid: 5, target: "Trash" });
    expect(useToastStore.getState().toasts[0].action?.label).toBe("Undo");
  });
});

describe("archive and blocking", () => {
  it("creates the archive folder on demand and reports its failure", async () => {
    const noArchive = FOLDERS.filter((f) => f.role !== "archive");
    shell.on("ensure_archive_folder", () => {
      throw "NO [CANNOT] create refused";
    });
    openMessage({ uid: 5 });
    act(() => useMailStore.setState({ folders: noArchive as never }));
    render(<MessageView />);
    fireEvent.click(button("Archive"));
    await waitFor(() => expect(toasts()).toContain("The message couldn't be archived."));
    expect(shell.callsOf("move_email")).toHaveLength(0);
  });

  it.each([
    ["the inbox: the sweep moves it", "INBOX", [], "ann@corp.com blocked: 3 messages moved to Spam.", 3],
    ["another folder: moved to spam first", "Work", [{ target: "Junk", uid: 5 }], "ann@corp.com blocked.", 0],
  ])("blocking a sender whose message is in %s", async (_n, folder, moves, notice, swept) => {
    shell
      .on("plugin:dialog|message", () => "Block")
      .on("move_email", null)
      .on("sweep_blocked", swept);
    openMessage({ uid: 5 }, { folder });
    render(<MessageView />);
    fireEvent.click(button("Block sender"));
    await waitFor(() => expect(toasts()).toContain(notice));
    expect(shell.callsOf("move_email").map((c) => ({ target: (c.args as { target: string }).target, uid: (c.args as { uid: number }).uid }))).toEqual(moves);
    expect(shell.callsOf("sweep_blocked")[0].args).toEqual({ entries: ["ann@corp.com"] });
  });
});

describe("categories and labels", () => {
  it("moves every sender's mail with the checkbox, and reports a failure without local change", async () => {
    usePrefsStore.setState({ inboxCategories: true });
    const rows = [
      { uid: 5, seen: true, flagged: false, fromAddr: "ann@corp.com", category: "primary" },
      { uid: 6, seen: true, flagged: false, fromAddr: "ANN@corp.com", category: "primary" },
      { uid: 7, seen: true, flagged: false, fromAddr: "bob@corp.com", category: "primary" },
    ];
    let fail = true;
    shell.on("set_email_category", () => {
      if (fail) throw "no";
      return null;
    });
    openMessage({ uid: 5 }, { rows });
    render(<MessageView />);
    fireEvent.click(button("Category"));
    expect(screen.getByRole("menuitemradio", { name: /Primary/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("checkbox", { name: "For all emails from ann@corp.com" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Move to “Promotions”" }));
    await waitFor(() => expect(toasts()).toContain("Could not change the category."));
    expect(useMailStore.getState().emails.map((e) => e.category)).toEqual(["primary", "primary", "primary"]);
    fail = false;
    fireEvent.click(button("Category"));
    fireEvent.click(screen.getByRole("checkbox", { name: "For all emails from ann@corp.com" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Move to “Promotions”" }));
    await waitFor(() => expect(toasts()).toContain("Emails from ann@corp.com will go to “Promotions”."));
    expect(shell.callsOf("set_email_category").at(-1)!.args).toMatchObject({ uid: 5, category: "promotions", forSender: "ann@corp.com" });
    expect(useMailStore.getState().emails.map((e) => e.category)).toEqual(["promotions", "promotions", "primary"]);
  });

  it("shows the tri-state over the conversation and switches a partly set label on where missing", async () => {
    usePrefsStore.setState({ labels: [{ id: "L1", name: "Work", color: "#f00" }] });
    shell
      .on("thread_messages", [
        { uid: 5, folder: "INBOX", seen: true, flagged: false, labels: ["L1"] },
        { uid: 6, folder: "INBOX", seen: true, flagged: false, labels: [] },
      ])
      .on("set_email_label", null);
    openMessage({ uid: 5, threadId: "T" }, { rows: [] });
    render(<MessageView />);
    await screen.findByRole("button", { name: /Whole conversation/ });
    fireEvent.click(button("Labels"));
    const item = screen.getByRole("menuitemcheckbox", { name: /Work/ });
    expect(item.getAttribute("aria-checked")).toBe("mixed");
    fireEvent.click(item);
    await waitFor(() => expect(shell.callsOf("set_email_label")).toHaveLength(1));
    expect(shell.callsOf("set_email_label")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 6, labelId: "L1", on: true });
    await waitFor(() => expect(screen.getByRole("menuitemcheckbox", { name: /Work/ }).getAttribute("aria-checked")).toBe("true"));
  });

  it("cuts a new label's name to 40 characters and switches it on", async () => {
    shell.on("set_email_label", null).on("save_prefs", null).on("set_prefs", null).on("sync_prefs", null);
    openMessage({ uid: 5 });
    render(<MessageView />);
    fireEvent.click(button("Labels"));
    expect(screen.getByText("No labels.")).toBeTruthy();
    const input = screen.getByPlaceholderText("New label") as HTMLInputElement;
    expect(input.maxLength).toBe(40);
    expect((button("Add") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: `  ${"x".repeat(60)}` } });
    fireEvent.submit(input.form!);
    await waitFor(() => expect(usePrefsStore.getState().labels).toHaveLength(1));
    expect(usePrefsStore.getState().labels[0].name).toBe("x".repeat(40));
    await waitFor(() => expect(shell.callsOf("set_email_label")).toHaveLength(1));
  });
});

describe("body frame", () => {
  const newsletter =
    '<!DOCTYPE html><html><head></head><body><p>News</p><img src="https://cdn.news.example/hero.png"><img src="https://t.news.example/open.gif" width="1" height="1"><a href="https://shop.example/?utm_source=x">shop</a></body></html>';

  it("is sandboxed to the same origin only, keeps the policy first, and holds remote images back", () => {
    openMessage({ uid: 5, bodyHtml: newsletter });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin");
    expect(frame.getAttribute("title")).toBe("Message content");
    const doc = parseMail(frame.getAttribute("srcdoc")!);
    expect(hasPolicyFirst(doc)).toBe(true);
    expect(frame.getAttribute("srcdoc")!.startsWith("<!DOCTYPE html>")).toBe(true);
    expect(doc.querySelector("img[src^='https:']")).toBeNull();
    expect(screen.getByText("Images hidden")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Always for @corp.com" })).toBeTruthy();
    expect(shell.callsOf("cache_remote_images")).toHaveLength(0);
  });

  it("sizes the frame to its content, at least 40 pixels, and again when a fold opens", () => {
    openMessage({ uid: 5, bodyHtml: "<p>short</p>" });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const fdoc = frame.contentDocument!;
    fdoc.body.innerHTML = '<details class="vq-quote"><summary>···</summary>old</details>';
    let height = 25;
    Object.defineProperty(fdoc.documentElement, "scrollHeight", { configurable: true, get: () => height });
    fireEvent.load(frame);
    expect(fdoc.body.getAttribute("dir")).toBe("auto");
    expect(frame.style.height).toBe("40px");
    height = 300.2;
    fdoc.querySelector("details")!.dispatchEvent(new Event("toggle"));
    expect(frame.style.height).toBe("301px");
  });

  it("shrinks a fixed-width newsletter to the pane instead of scrolling it sideways, and only as far as it stays readable", () => {
    openMessage({ uid: 5, bodyHtml: '<table width="600"><tr><td>News</td></tr></table>' });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const root = frame.contentDocument!.documentElement;
    let content = 616;
    let pane = 563;
    Object.defineProperty(root, "scrollWidth", { configurable: true, get: () => (root.querySelector("style[data-fit]") ? pane : content) });
    Object.defineProperty(root, "clientWidth", { configurable: true, get: () => pane });
    Object.defineProperty(frame, "clientWidth", { configurable: true, get: () => pane });
    const zoom = () => root.querySelector("style[data-fit]")?.textContent ?? null;
    fireEvent.load(frame);
    expect(zoom()).toBe(":root { zoom: 0.913; overflow-y: hidden; }");
    // A wider pane: fitted again, and a mail that fits is left as it is.
    pane = 700;
    frame.contentDocument!.dispatchEvent(new Event("toggle"));
    expect(zoom()).toBeNull();
    // Wider than the floor allows: shrunk to the floor, the rest scrolls sideways.
    content = 1400;
    pane = 640;
    fireEvent.load(frame);
    expect(zoom()).toBe(`:root { zoom: ${FIT_MIN_SCALE}; overflow-y: hidden; }`);
  });

  it("fits a mail again when content that came later (its images) makes it wider than the pane", () => {
    openMessage({ uid: 5, bodyHtml: '<table width="600"><tr><td>News</td></tr></table>' });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const root = frame.contentDocument!.documentElement;
    const zoom = () => Number(/zoom: ([0-9.]+)/.exec(root.querySelector("style[data-fit]")?.textContent ?? "")?.[1] ?? 1);
    let content = 600;
    Object.defineProperty(root, "scrollWidth", { configurable: true, get: () => Math.ceil(content * zoom()) });
    Object.defineProperty(root, "clientWidth", { configurable: true, get: () => 563 });
    Object.defineProperty(frame, "clientWidth", { configurable: true, get: () => 563 });
    fireEvent.load(frame);
    expect(zoom()).toBe(0.938);
    content = 700;
    frame.contentDocument!.dispatchEvent(new Event("toggle"));
    expect(zoom()).toBe(0.804);
  });

  it("fits a mail to the frame's whole width, not to what the scroll bar of its first, short height leaves", () => {
    openMessage({ uid: 5, bodyHtml: '<div style="width:800px">Plan</div>' });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const root = frame.contentDocument!.documentElement;
    Object.defineProperty(root, "scrollWidth", { configurable: true, get: () => 800 });
    Object.defineProperty(root, "clientWidth", { configurable: true, get: () => 590 });
    Object.defineProperty(frame, "clientWidth", { configurable: true, get: () => 600 });
    fireEvent.load(frame);
    expect(root.querySelector("style[data-fit]")?.textContent).toBe(":root { zoom: 0.75; overflow-y: hidden; }");
  });

  // A 1000-pixel layout 600 high with the body's margins, in a 566-pixel pane: zoomed by 0.566.
  it.each([
    ["in its own, unzoomed pixels, as WebKit does", true],
    ["in the frame's pixels", false],
  ])("a zoomed mail's frame is as high as the zoomed content, whose boxes the engine reports %s", (_, unzoomed) => {
    openMessage({ uid: 5, bodyHtml: '<div style="width:1000px;height:600px">Plan</div>' });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const fdoc = frame.contentDocument!;
    const root = fdoc.documentElement;
    const pane = 566;
    const zoom = () => (root.querySelector("style[data-fit]") ? 0.566 : 1);
    Object.defineProperty(root, "scrollWidth", { configurable: true, get: () => Math.ceil(1000 * zoom()) });
    Object.defineProperty(root, "clientWidth", { configurable: true, get: () => pane });
    Object.defineProperty(frame, "clientWidth", { configurable: true, get: () => pane });
    Object.defineProperty(root, "scrollHeight", { configurable: true, get: () => Math.ceil(616 * zoom()) });
    const boxes = (el: Element) => {
      const k = unzoomed ? 1 : zoom();
      if (el.tagName === "VQ-PROBE") return { width: (pane / zoom()) * k, height: 0, bottom: 0 };
      if (el === root) return { width: (pane / zoom()) * k, height: 616 * k, bottom: 616 * k };
      return { width: 1000 * k, height: 600 * k, bottom: 608 * k };
    };
    vi.spyOn(fdoc.defaultView!.Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return boxes(this) as DOMRect;
    });
    fireEvent.load(frame);
    expect(root.querySelector("style[data-fit]")?.textContent).toBe(":root { zoom: 0.566; overflow-y: hidden; }");
    expect(frame.style.height).toBe(`${Math.ceil(616 * 0.566)}px`);
  });

  it.each([
    [600, 600, 1],
    [616, 563, 0.913],
    [1000, 600, 0.6],
    // The same mail in the pane of a 1280-pixel window fits as well.
    [1008, 556, 0.551],
    [1100, 600, FIT_MIN_SCALE],
    [3000, 566, FIT_MIN_SCALE],
    [500, 0, 1],
  ])("a body %d px wide in a pane of %d px is zoomed by %d", (content, pane, scale) => expect(fitScale(content, pane)).toBe(scale));

  it("grows when a fold opens in a frame document that runs no listener, as WebKit's script-less frames", async () => {
    openMessage({ uid: 5, bodyHtml: "<p>short</p>" });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const fdoc = frame.contentDocument!;
    fdoc.addEventListener = () => undefined;
    fdoc.body.innerHTML = '<details class="vq-quote"><summary>···</summary>old</details>';
    let height = 25;
    Object.defineProperty(fdoc.documentElement, "scrollHeight", { configurable: true, get: () => height });
    fireEvent.load(frame);
    expect(frame.style.height).toBe("40px");
    height = 300.2;
    fdoc.querySelector("details")!.open = true;
    // Before the late measurement's timer: only the change itself may have measured.
    await Promise.resolve();
    expect(frame.style.height).toBe("301px");
  });

  it("never loads remote content of an encrypted message without integrity", () => {
    usePrefsStore.setState({ alwaysShowRemoteImages: true });
    openMessage({ uid: 5, bodyHtml: newsletter, noRemoteContent: true });
    render(<MessageView />);
    expect(screen.getByText(/Remote content never loaded/)).toBeTruthy();
    expect(shell.callsOf("cache_remote_images")).toHaveLength(0);
  });

  it("substitutes cached images, and ignores an answer for an older state", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    shell.on("cache_remote_images", () => answers.shift()!.promise);
    openMessage({ uid: 5, bodyHtml: newsletter });
    render(<MessageView />);
    fireEvent.click(button("Show images"));
    await waitFor(() => expect(shell.callsOf("cache_remote_images")).toHaveLength(1));
    expect(shell.callsOf("cache_remote_images")[0].args).toMatchObject({ accountId: "a", forceDirect: false });
    // The direct choice is a new input: a new call, and the first answer is stale.
    act(() => usePrefsStore.setState({ remoteImagesMode: "direct" }));
    await waitFor(() => expect(shell.callsOf("cache_remote_images")).toHaveLength(2));
    expect(shell.callsOf("cache_remote_images")[1].args).toMatchObject({ forceDirect: true });
    await act(async () => second.resolve({ images: [{ url: "https://cdn.news.example/hero.png", dataUri: "data:image/png;base64,AAAA" }], route: "direct" }));
    await act(async () => first.resolve({ images: [], route: "proxy", quotaExceeded: true }));
    await flush();
    const doc = parseMail(document.querySelector("iframe")!.getAttribute("srcdoc")!);
    expect(doc.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(hasPolicyFirst(doc)).toBe(true);
    expect(screen.queryByText(/quota/)).toBeNull();
    expect(screen.getByText(/Images loaded directly/)).toBeTruthy();
  });

  // Three pictures and a hidden open-tracking pixel.
  const pictures =
    '<!DOCTYPE html><html><head></head><body><img src="https://cdn.news.example/a.png"><img src="https://cdn.news.example/b.png"><img src="https://cdn.news.example/c.png"><img src="https://t.news.example/o.gif" style="display:none"></body></html>';

  // The tracking pixel is never an image on screen: it is not counted among those that failed.
  it.each([
    ["none loaded directly", newsletter, { images: [], route: "direct", failed: 2 }, "1 image couldn't be loaded.", /loaded directly/],
    ["none through the proxy", newsletter, { images: [], route: "proxy", failed: 1 }, "1 image couldn't be loaded.", /loaded directly/],
    ["three pictures and the hidden pixel failed", pictures, { images: [], route: "direct", failed: 4 }, "3 images couldn't be loaded.", /4 images/],
    [
      "the picture loaded directly, the pixel not",
      newsletter,
      { images: [{ url: "https://cdn.news.example/hero.png", dataUri: "data:image/png;base64,AAAA" }], route: "direct", failed: 1 },
      "Images loaded directly: the sender can see your IP address and",
      /couldn't be loaded/,
    ],
  ])("with %s, says how many images could not be loaded instead of claiming them loaded", async (_what, bodyHtml, result, text, absent) => {
    shell.on("cache_remote_images", result);
    openMessage({ uid: 5, bodyHtml });
    render(<MessageView />);
    fireEvent.click(button("Show images"));
    const banner = await waitFor(() => {
      const b = document.querySelector<HTMLElement>("[data-banner=warning], [data-banner=info]");
      expect(b).not.toBeNull();
      return b!;
    });
    expect(banner.textContent!.slice(0, text.length)).toBe(text);
    if (absent) expect(banner.textContent).not.toMatch(absent);
  });

  it("shows a failed caching call over the blocked document", async () => {
    usePrefsStore.setState({ alwaysShowRemoteImages: true });
    shell.on("cache_remote_images", () => {
      throw "Command cache_remote_images not found";
    });
    openMessage({ uid: 5, bodyHtml: newsletter });
    render(<MessageView />);
    expect(await screen.findByText("Images not loaded: Command cache_remote_images not found")).toBeTruthy();
    expect(parseMail(document.querySelector("iframe")!.getAttribute("srcdoc")!).querySelector("img[src^='https:']")).toBeNull();
  });

  it("opens a link event of this rendering only", async () => {
    usePrefsStore.setState({ linkConfirm: false });
    shell.on("plugin:opener|open_url", null);
    openMessage({ uid: 5, bodyHtml: '<p><a href="https://docs.example/page?utm_source=news">docs.example/page</a></p>' });
    render(<MessageView />);
    const nonce = document.querySelector("iframe")!.getAttribute("data-nonce")!;
    expect(nonce).toMatch(/^[0-9a-f]{24}$/);
    await waitFor(() => expect(shell.listeners("mail-link")).toBe(1));
    act(() => shell.emit("mail-link", { nonce: "0".repeat(24), index: 0 }));
    await flush();
    expect(shell.callsOf("plugin:opener|open_url")).toHaveLength(0);
    openMessage({ uid: 6, bodyHtml: '<p><a href="https://other.example/">other.example</a></p>' });
    await waitFor(() => expect(shell.listeners("mail-link")).toBe(1));
    act(() => shell.emit("mail-link", { nonce, index: 0 }));
    await flush();
    expect(shell.callsOf("plugin:opener|open_url")).toHaveLength(0);
    const fresh = document.querySelector("iframe")!.getAttribute("data-nonce")!;
    expect(fresh).not.toBe(nonce);
    act(() => shell.emit("mail-link", { nonce: fresh, index: 0 }));
    await waitFor(() => expect(shell.callsOf("plugin:opener|open_url")).toHaveLength(1));
    expect(shell.callsOf("plugin:opener|open_url")[0].args).toEqual({ url: "https://other.example/" });
  });
});

describe("composer openings", () => {
  const detail = {
    uid: 5,
    messageId: "<m5@corp.com>",
    references: ["<m1@corp.com>"],
    date: Date.UTC(2024, 2, 3, 10, 0) / 1000,
    subject: "Plans",
    to: [{ addr: "me@home.org" }, { name: "Bob", addr: "bob@corp.com" }],
    bodyText: "Shall we meet on Monday?\nAt ten.",
    attachments: [{ name: "a.pdf" }],
  };

  it("Reply quotes the message in the top layout and Reply all adds the others", () => {
    openMessage(detail);
    render(<MessageView />);
    fireEvent.click(button("Reply"));
    const seed = useUiStore.getState().composerReplyTo!;
    expect(seed).toMatchObject({ to: "ann@corp.com", subject: "Re: Plans", inReplyTo: "<m5@corp.com>", references: ["<m1@corp.com>"], caret: 0 });
    expect(seed.origin).toEqual({ accountId: "a", folder: "INBOX", uid: 5, kind: "answered" });
    expect(String(seed.body)).toMatch(/^\n\nOn .+, Ann <ann@corp\.com> wrote:\n> Shall we meet on Monday\?\n> At ten\.\n$/);
    fireEvent.click(button("Reply all"));
    expect(useUiStore.getState().composerReplyTo!.to).toBe("ann@corp.com, bob@corp.com");
  });

  it("Reply quotes only the selection made inside the body frame, in the bottom layout", () => {
    usePrefsStore.setState({ replyPosition: "bottom" });
    openMessage({ ...detail, bodyText: null, bodyHtml: "<p>Shall we meet on Monday?</p><p>At ten.</p>" });
    render(<MessageView />);
    const frame = document.querySelector("iframe")!;
    const fdoc = frame.contentDocument!;
    fdoc.body.innerHTML = "<p>Shall we meet on Monday?</p><p>At ten.</p>";
    const range = fdoc.createRange();
    range.selectNodeContents(fdoc.querySelectorAll("p")[1]);
    const sel = frame.contentWindow!.getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
    fireEvent.click(button("Reply"));
    const seed = useUiStore.getState().composerReplyTo!;
    expect(String(seed.body)).toMatch(/wrote:\n> At ten\.\n\n$/);
    expect(seed.caret).toBe(String(seed.body).length);
  });

  it("Forward builds the block and names the attached file", () => {
    usePrefsStore.setState({ forwardAsAttachment: true });
    openMessage({ ...detail, subject: "Q3: plan/budget?" });
    render(<MessageView />);
    fireEvent.click(button("Forward"));
    const seed = useUiStore.getState().composerReplyTo!;
    expect(seed).toMatchObject({ subject: "Fwd: Q3: plan/budget?", to: "", inReplyTo: null, body: "" });
    expect(seed.forward).toMatchObject({ asAttachment: true, emlName: "Q3 plan budget.eml", attachmentCount: 1 });
    expect(String((seed.forward as { inlineBlock: string }).inlineBlock)).toContain("---------- Forwarded message ----------\nFrom: Ann <ann@corp.com>\n");
    expect(emlName("Q3: plan/budget?")).toBe("Q3 plan budget.eml");
  });

  it("Reply goes to the inline reply while a conversation view is mounted", () => {
    usePrefsStore.setState({ conversationBubbles: true });
    openMessage(detail);
    render(<MessageView />);
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("velta:inline-reply", on);
    const unmount = useReaderStore.getState().conversationMounted();
    fireEvent.click(button("Reply all"));
    unmount();
    fireEvent.click(button("Reply"));
    window.removeEventListener("velta:inline-reply", on);
    expect(heard).toEqual([{ all: true }]);
    expect(useUiStore.getState().composerReplyTo!.to).toBe("ann@corp.com");
  });
});
