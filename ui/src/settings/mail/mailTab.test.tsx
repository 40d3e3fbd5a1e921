import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { setNarrow } from "../../testing/deferred";
import { useAccountStore, type Account } from "../../stores/accounts";
import { usePrefsStore } from "../../stores/prefs";
import { LABEL_PALETTE } from "../../stores/prefsModel";
import { useToastStore } from "../../stores/toasts";
import { useUiStore } from "../../stores/ui";
import { AccountsGroup } from "./AccountsGroup";
import { auditReport, checkForwards, serverKind, type AuditCounts } from "./auditReport";
import { ConversationAudit, recognisesForward } from "./ConversationAudit";
import { LabelsGroup } from "./LabelsGroup";
import { QuickRepliesGroup, editedReply, withReply } from "./QuickRepliesGroup";
import en from "../../i18n/dict/en";
import { textsFor } from "../../i18n/texts";

let shell: FakeShell;
const initialPrefs = usePrefsStore.getState();

const POP: Account = { id: "p", email: "pop@x.org", protocol: "pop3", authMethod: "password", imapHost: "pop.x.org" };
const IMAP: Account = { id: "i", email: "me@x.org", displayName: "Me", protocol: "imap", authMethod: "password", imapHost: "imap.x.org" };
const MS: Account = { id: "m", email: "m@outlook.com", authMethod: "oauth", provider: "microsoft" };

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  usePrefsStore.setState(initialPrefs, true);
  useToastStore.setState({ toasts: [] });
  shell = installFakeShell().on("avatars", {}).on("set_prefs", null);
  useAccountStore.setState({ accounts: [POP, IMAP, MS], activeId: "i", loading: false, needsReauth: [], unreachable: [], refused: [] });
});

describe("accounts group", () => {
  it("describes each account by how it signs in and syncs", () => {
    render(<AccountsGroup />);
    const card = (id: string) => document.querySelector<HTMLElement>(`[data-account='${id}']`)!;
    expect(card("i").textContent).toContain("me@x.org · IMAP");
    expect(card("i").textContent).toContain("synced with the server imap.x.org.");
    expect(card("m").textContent).toContain("Signed in with Microsoft");
    expect(card("p").querySelector("[data-pop3]")).not.toBeNull();
  });

  it("removes an account only after the warning is accepted", async () => {
    let answer = "Cancel";
    shell.on("plugin:dialog|message", () => answer).on("delete_account", null);
    render(<AccountsGroup />);
    const removeOf = () => within(document.querySelector<HTMLElement>("[data-account='i']")!).getByRole("button", { name: "Remove" });
    fireEvent.click(removeOf());
    await waitFor(() => expect(shell.callsOf("plugin:dialog|message")).toHaveLength(1));
    expect(shell.callsOf("delete_account")).toHaveLength(0);
    expect(shell.callsOf("plugin:dialog|message")[0].args).toMatchObject({
      message: expect.stringMatching(/^Remove me@x.org from Corvane\?\n\nMessages cached/),
      title: "Remove account",
      kind: "warning",
      buttons: { OkCancelCustom: ["Remove", "Cancel"] },
    });
    answer = "Remove";
    fireEvent.click(removeOf());
    await waitFor(() => expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual(["p", "m"]));
    expect(shell.callsOf("delete_account")[0].args).toEqual({ id: "i" });
    expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual(["me@x.org removed."]);
  });

  it("a failed removal keeps the account and says why", async () => {
    shell.on("plugin:dialog|message", "Remove").on("delete_account", () => {
      throw "database locked";
    });
    render(<AccountsGroup />);
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-account='i']")!).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual(["Couldn't remove the account: database locked"]));
    expect(useAccountStore.getState().accounts).toHaveLength(3);
  });

  it("“Add an address” closes the settings and starts adding", () => {
    useUiStore.setState({ settingsOpen: true, addingAccount: false });
    render(<AccountsGroup />);
    fireEvent.click(screen.getByRole("button", { name: "Add an address" }));
    expect(useUiStore.getState()).toMatchObject({ settingsOpen: false, addingAccount: true });
  });
});

describe("POP3 options", () => {
  const selectOf = () => document.querySelector<HTMLSelectElement>("[data-pop3] select")!;

  it("an account without stored options shows the copy kept and Never", () => {
    render(<AccountsGroup />);
    expect(screen.getByLabelText(/Leave a copy on the server/)).toHaveProperty("checked", true);
    expect(selectOf().selectedOptions[0].textContent).toBe("Never");
  });

  it("a stored 14 days is one more choice; a change sends the whole record and takes the answer", async () => {
    useAccountStore.setState({ accounts: [{ ...POP, pop3: { leaveOnServer: true, deleteAfterDays: 14 } }] });
    shell.on("set_pop3_options", (a: { options: unknown }) => ({ ...POP, pop3: a.options }));
    render(<AccountsGroup />);
    expect([...selectOf().options].map((o) => o.textContent)).toEqual(["Never", "After 7 days", "After 30 days", "After 90 days", "After 1 year", "After 14 days"]);
    expect(selectOf().selectedOptions[0].textContent).toBe("After 14 days");
    fireEvent.change(selectOf(), { target: { value: "365" } });
    await waitFor(() => expect(useAccountStore.getState().accounts[0].pop3).toEqual({ leaveOnServer: true, deleteAfterDays: 365 }));
    expect(shell.callsOf("set_pop3_options")[0].args).toEqual({ accountId: "p", options: { leaveOnServer: true, deleteAfterDays: 365 } });
  });

  it("not keeping a copy hides the retention; a refusal shows under the controls", async () => {
    shell.on("set_pop3_options", () => {
      throw "retention period of zero";
    });
    render(<AccountsGroup />);
    fireEvent.click(screen.getByLabelText(/Leave a copy on the server/));
    await waitFor(() => expect(within(document.querySelector<HTMLElement>("[data-pop3]")!).getByRole("alert").textContent).toBe("retention period of zero"));
    expect(shell.callsOf("set_pop3_options")[0].args).toEqual({ accountId: "p", options: { leaveOnServer: false, deleteAfterDays: null } });
  });
});

describe("quick replies", () => {
  it.each([
    [["a", "b"], " b ", null],
    [["a"], "   ", null],
    [["a"], " c ", ["a", "c"]],
  ])("adding to %j the text %j gives %j", (list, text, want) => {
    expect(withReply(list, text)).toEqual(want);
  });

  it.each([
    [["a", "b", "c"], 1, "  ", ["a", "c"]],
    [["a", "b"], 0, " z ", ["z", "b"]],
    [["a", "b"], 0, " a ", ["a", "b"]],
  ])("editing %j at %i to %j gives %j", (list, i, text, want) => {
    expect(editedReply(list, i, text)).toEqual(want);
  });

  it("a duplicate keeps the field's text; an emptied item goes when the field is left", () => {
    usePrefsStore.setState({ quickReplies: ["Thanks", "Later"] });
    render(<QuickRepliesGroup />);
    const field = screen.getByLabelText("New quick reply");
    fireEvent.change(field, { target: { value: "Thanks" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(usePrefsStore.getState().quickReplies).toEqual(["Thanks", "Later"]);
    expect((field as HTMLInputElement).value).toBe("Thanks");
    const first = screen.getByLabelText("Quick reply 1");
    fireEvent.change(first, { target: { value: " " } });
    fireEvent.blur(first);
    expect(usePrefsStore.getState().quickReplies).toEqual(["Later"]);
  });

  it("moves an item and restores the language's defaults", () => {
    usePrefsStore.setState({ quickReplies: ["a", "b"] });
    render(<QuickRepliesGroup />);
    expect(screen.getAllByRole("button", { name: "Move up" })[0]).toHaveProperty("disabled", true);
    fireEvent.click(screen.getAllByRole("button", { name: "Move down" })[0]);
    expect(usePrefsStore.getState().quickReplies).toEqual(["b", "a"]);
    fireEvent.click(screen.getByRole("button", { name: "Restore default replies" }));
    expect(usePrefsStore.getState().quickReplies).toEqual(en.lib.settings.quickReplies);
  });
});

describe("labels", () => {
  it("the ninth label takes the first colour again", async () => {
    usePrefsStore.setState({ labels: LABEL_PALETTE.map((color, i) => ({ id: `l${i}`, name: `L${i}`, color })) });
    render(<LabelsGroup />);
    fireEvent.change(screen.getByRole("textbox", { name: "New label" }), { target: { value: "  Ninth  " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(usePrefsStore.getState().labels).toHaveLength(9));
    expect(usePrefsStore.getState().labels[8]).toMatchObject({ name: "Ninth", color: LABEL_PALETTE[0] });
  });

  // One word for a label in each language: the group's title, its empty text and every other label text agree.
  it.each([
    ["en", /\blabels?\b/i, /\btags?\b/i],
    ["fr", /étiquettes?/i, /libellés?/i],
    ["de", /\blabels?\b/i, /kennzeichnung/i],
  ] as const)("in %s the labels speak of %s only", (lang, term, other) => {
    useLanguageStore.getState().setChoice(lang);
    usePrefsStore.setState({ labels: [] });
    render(<LabelsGroup />);
    const title = document.querySelector("section > h4")?.textContent ?? "";
    const group = document.body.textContent ?? "";
    expect(title).toMatch(term);
    const t = textsFor(lang).mail.labels;
    expect(t.none).toMatch(term);
    const texts = [group, ...Object.values(t).map((v) => (typeof v === "function" ? v("x") : v)), textsFor(lang).mail.categories.smart.hint];
    expect(texts.filter((x) => other.test(x))).toEqual([]);
  });

  it("renames on leaving the field only for a new non-blank name, and deletes after asking", () => {
    usePrefsStore.setState({ labels: [{ id: "l", name: "Work", color: LABEL_PALETTE[1] }] });
    const ask = vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<LabelsGroup />);
    const name = screen.getByLabelText("Label name");
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.blur(name);
    expect(usePrefsStore.getState().labels[0].name).toBe("Work");
    fireEvent.change(name, { target: { value: " Job " } });
    fireEvent.blur(name);
    expect(usePrefsStore.getState().labels[0].name).toBe("Job");
    fireEvent.click(screen.getByRole("button", { name: "Delete the label" }));
    expect(ask).toHaveBeenCalledWith("Delete the label “Job”? It will be removed from all emails.");
    expect(usePrefsStore.getState().labels).toEqual([]);
    ask.mockRestore();
  });
});

describe("conversation measurement", () => {
  const counts = (over: Partial<AuditCounts> = {}): AuditCounts => ({
    messages: 10,
    copies: 2,
    kinds: {},
    conversations: 4,
    sizes: [1, 2, 1],
    largest: 5,
    merges: { total: 0, byGmail: 0, bySubject: 0, byHeaders: 0 },
    lone: { parentMissing: 1, headerless: 0 },
    receiptLike: 0,
    daemonUnrecognized: 0,
    forwards: { subjects: 1200, attached: 0, noBody: 3, toCheck: 1200 },
    stale: 0,
    notResplit: 0,
    unthreaded: 0,
    samples: {},
    ...over,
  });

  it.each([
    ["imap.gmail.com", "Gmail"],
    ["IMAP-mail.OUTLOOK.com", "Outlook"],
    ["mail.live.com", "Outlook"],
    ["imap.mail.me.com", "iCloud"],
    ["imap.mail.yahoo.com", "Yahoo"],
    ["imap.example.org", "IMAP"],
  ])("%s is a %s server", (host, kind) => {
    expect(serverKind(host)).toBe(kind);
  });

  it("of 1200 forwards checks the first 1000 and counts the rest as not cached", () => {
    const bodies = Array.from({ length: 1200 }, (_, i) => ({ id: `f${i}`, text: i % 2 ? "plain" : "x" }));
    const check = checkForwards(bodies, (b) => b.text === "x");
    expect(check).toEqual({ checked: 1000, recognized: 500, missed: ["f1", "f3", "f5", "f7", "f9", "f11", "f13", "f15", "f17", "f19"] });
    const text = auditReport([{ kind: "Gmail", report: counts({ kinds: { dsn: 2, mdn: 1 }, samples: { zeta: ["h1"] } }), forwards: check }], "now", en.mail.conversationAudit.report);
    const lines = text.split("\n");
    expect(lines[0]).toBe("Corvane conversation measurement — now");
    expect(lines).toContain("Account 1 (Gmail)");
    expect(lines).toContain("  Recognised receipts, notices and automatic replies: dsn 2, mdn 1");
    expect(lines).toContain("  Conversations: 4 (by number of messages: 1: 1, 2: 2, 3-5: 1, 6-10: 0, 11-50: 0, 51+: 0; longest: 5)");
    expect(lines).toContain(
      "  Forwards (“Fwd:”…): 1200; attached message: 0; recognised in the body: 500 of 1000; not recognised: 500; body not cached: 203",
    );
    expect(lines.slice(-3)).toEqual([
      "  Hashed identifiers (to find the cases on this device):",
      "    forwardMissed: f1 f3 f5 f7 f9 f11 f13 f15 f17 f19",
      "    zeta: h1",
    ]);
  });

  it.each([
    ["a forwarded plain-text body", { id: "t", text: "See below.\n\n---------- Forwarded message ---------\nFrom: Anne <anne@x.org>\nDate: Mon, 1 Jan 2024\nSubject: Plan\nTo: me@x.org\n\nThe plan." }, true],
    ["a plain body without a forward", { id: "n", text: "Just a note." }, false],
    ["an HTML forward", { id: "h", html: "<p>FYI</p><div>---------- Forwarded message ---------<br>From: Anne &lt;anne@x.org&gt;<br>Date: Mon, 1 Jan 2024<br>Subject: Plan<br>To: me@x.org<br><br>The plan.</div>" }, true],
  ])("the reader's recogniser on %s: %s", (_n, body, want) => {
    expect(recognisesForward(body)).toBe(want);
  });

  it("a failing account shows the failure and keeps the earlier report", async () => {
    let fail = false;
    shell.on("conversation_audit", () => {
      if (fail) throw "no cache";
      return { report: counts(), forwardBodies: [] };
    });
    useAccountStore.setState({ accounts: [IMAP] });
    render(<ConversationAudit />);
    fireEvent.click(screen.getByRole("button", { name: "Measure" }));
    await waitFor(() => expect(document.querySelector("[data-report]")?.textContent).toMatch(/Account 1 \(IMAP\)/));
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Measure" }));
    await screen.findByText("The measurement failed.");
    expect(document.querySelector("[data-report]")).not.toBeNull();
  });

  // The report's time is written as the interface's language writes dates: British English, not US.
  it.each([
    ["en", "Corvane conversation measurement — 05/03/2026, 14:07:00"],
    ["fr", "Mesure des conversations Corvane — 05/03/2026 14:07:00"],
    ["de", "Corvane-Konversationsmessung — 5.3.2026, 14:07:00"],
  ])("in %s heads the report with the time as %s", async (lang, title) => {
    useLanguageStore.getState().setChoice(lang as "fr");
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 5, 14, 7));
    try {
      shell.on("conversation_audit", { report: counts(), forwardBodies: [] });
      useAccountStore.setState({ accounts: [IMAP] });
      render(<ConversationAudit />);
      fireEvent.click(screen.getByRole("button", { name: { en: "Measure", fr: "Mesurer", de: "Messen" }[lang]! }));
      await waitFor(() => expect(document.querySelector("[data-report]")?.textContent?.split("\n")[0]).toBe(title));
    } finally {
      vi.useRealTimers();
    }
  });

  it("is absent in the bridge's browser client", () => {
    window.__VELTA_WEB_BRIDGE__ = true;
    const { container } = render(<ConversationAudit />);
    expect(container.innerHTML).toBe("");
  });
});
