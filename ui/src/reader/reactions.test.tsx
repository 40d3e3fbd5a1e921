import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import { useToastStore } from "../stores/toasts";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { CalendarCard } from "./CalendarCard";
import { groupText, reactionGroups, REACTIONS_FRESH_MS, useReactionStore, type ReactionRecord } from "./reactions";
import { ReactionsWrapper, TOUCH_HOLD_MS } from "./Reactions";
import { ReadReceiptPrompt } from "./ReadReceiptPrompt";
import type { CalendarInvite } from "./calendar";

let shell: FakeShell;
const toasts = () => useToastStore.getState().toasts.map((t) => t.text);
const flush = () => act(async () => void (await Promise.resolve()));
const rec = (fromAddr: string, emoji: string[], at: number, fromName = ""): ReactionRecord => ({ target: "<m1@x>", emoji, fromAddr, fromName, at });
const texts = { you: "You", more: (n: number) => ` +${n} ${n === 1 ? "other" : "others"}` };

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useToastStore.setState({ toasts: [] });
  useReactionStore.getState().reset();
  usePrefsStore.setState({ readReceiptPrompt: true });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@home.org", protocol: "imap" }], activeId: "a", loading: false } as never);
  shell = installFakeShell().on("link_rules", []).on("get_link_rules", []);
});
afterEach(() => vi.useRealTimers());

describe("reaction groups", () => {
  it("puts the most shared emoji first and me first among its people", () => {
    const groups = reactionGroups([rec("ann@x.org", ["❤️"], 1, "Ann"), rec("bob@x.org", ["👍"], 2, " Bob "), rec("ME@home.org", ["👍"], 3)], "me@home.org");
    expect(groups.map((g) => groupText(g, texts))).toEqual(["👍 You, Bob", "❤️ Ann"]);
    expect(groups.map((g) => g.mine)).toEqual([true, false]);
  });

  it("keeps first appearance on ties, names by address, and counts the rest", () => {
    const people = ["a", "b", "c", "d", "e"].map((n, i) => rec(`${n}@x.org`, ["😂"], 10 + i));
    const groups = reactionGroups([rec("z@x.org", ["🙏", "😮"], 1), ...people], "me@home.org");
    expect(groups.map((g) => groupText(g, texts))).toEqual(["😂 a, b, c +2 others", "🙏 z", "😮 z"]);
  });

  it("files loaded reactions per message, an empty list included, and keeps them on failure", async () => {
    shell.on("message_reactions", [rec("ann@x.org", ["👍"], 1)]);
    await useReactionStore.getState().load("a", [" <m1@x> ", "m2@x", "", "<m1@x>"]);
    expect(shell.callsOf("message_reactions")[0].args).toEqual({ accountId: "a", messageIds: ["m1@x", "m2@x"] });
    expect(Object.keys(useReactionStore.getState().byMessage)).toEqual(["a:m1@x", "a:m2@x"]);
    expect(useReactionStore.getState().byMessage["a:m2@x"]).toEqual([]);
    shell.on("message_reactions", () => {
      throw "offline";
    });
    await useReactionStore.getState().load("a", ["m3@x"]);
    expect(Object.keys(useReactionStore.getState().byMessage)).toEqual(["a:m1@x", "a:m2@x"]);
    expect(useReactionStore.getState().byMessage["a:m1@x"]).toHaveLength(1);
  });

  it("asks once for a message the body and its conversation both show, and again after a while or a failure", async () => {
    vi.useFakeTimers();
    shell.on("message_reactions", []);
    const store = useReactionStore.getState();
    await store.load("a", ["<m1@x>"]);
    await store.load("a", ["m1@x", "m2@x"]);
    await store.load("b", ["m1@x"]);
    shell.on("message_reactions", () => {
      throw "offline";
    });
    await store.load("a", ["m3@x"]);
    shell.on("message_reactions", []);
    await store.load("a", ["m3@x"]);
    vi.advanceTimersByTime(REACTIONS_FRESH_MS);
    await store.load("a", ["m1@x"]);
    expect(shell.callsOf("message_reactions").map((c) => c.args)).toEqual([
      { accountId: "a", messageIds: ["m1@x"] },
      { accountId: "a", messageIds: ["m2@x"] },
      { accountId: "b", messageIds: ["m1@x"] },
      { accountId: "a", messageIds: ["m3@x"] },
      { accountId: "a", messageIds: ["m3@x"] },
      { accountId: "a", messageIds: ["m1@x"] },
    ]);
    vi.useRealTimers();
  });
});

describe("the reaction picker", () => {
  const message = { uid: 3, messageId: "<m1@x>", from: { addr: "ann@x.org" } };
  const mount = (m: Record<string, unknown> = message) =>
    render(
      <ReactionsWrapper message={m as never} accountId="a" folder="INBOX">
        <p>body</p>
      </ReactionsWrapper>,
    );

  it("opens after a 500 ms touch, sends the chosen emoji and shows it as mine", async () => {
    vi.useFakeTimers();
    shell.on("message_reactions", []).on("send_reaction", [rec("me@home.org", ["👍"], 5)]);
    mount();
    const body = screen.getByText("body");
    fireEvent.touchStart(body);
    act(() => void vi.advanceTimersByTime(TOUCH_HOLD_MS - 1));
    expect(screen.queryByRole("group", { name: "React" })).toBeNull();
    fireEvent.touchMove(body);
    act(() => void vi.advanceTimersByTime(10));
    expect(screen.queryByRole("group", { name: "React" })).toBeNull();
    fireEvent.touchStart(body);
    act(() => void vi.advanceTimersByTime(TOUCH_HOLD_MS));
    fireEvent.click(screen.getByRole("button", { name: "React with 👍" }));
    await flush();
    await flush();
    expect(shell.callsOf("send_reaction")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 3, emoji: "👍" });
    expect(screen.getByRole("list", { name: "Reactions" }).textContent).toBe("👍 You");
    expect(toasts()).toContain("Reaction sent.");
    expect(screen.queryByRole("group", { name: "React" })).toBeNull();
  });

  it.each([
    ["the user's own message", { ...message, from: { addr: "Me@Home.org" } }],
    ["a reaction mail", { ...message, reaction: { emoji: "👍" } }],
    ["a message without Message-ID", { ...message, messageId: null }],
  ])("offers no reacting on %s", (_n, m) => {
    shell.on("message_reactions", []);
    mount(m);
    expect(screen.queryByRole("button", { name: "React" })).toBeNull();
  });

  it("reports a reaction that was not sent", async () => {
    shell.on("message_reactions", []).on("send_reaction", () => {
      throw "SMTP down";
    });
    mount();
    fireEvent.click(screen.getByRole("button", { name: "React" }));
    fireEvent.click(screen.getByRole("button", { name: "React with ❤️" }));
    await waitFor(() => expect(toasts()).toContain("Reaction not sent: SMTP down"));
  });
});

describe("read-receipt prompt", () => {
  const request = { uid: 9, from: { addr: "ann@x.org" }, receiptTo: "ann@x.org" };
  const mount = (m: Record<string, unknown>) => render(<ReadReceiptPrompt message={m as never} accountId="a" folder="INBOX" />);
  const region = () => screen.queryByRole("region", { name: "Read receipt requested" });

  it.each([
    ["a request to the sender's own address", request, "The sender is asking for a read receipt."],
    ["a request to another mailbox names it", { ...request, receiptTo: "Receipts@X.org" }, "The sender is asking for a read receipt, to be sent to Receipts@X.org."],
    ["a request from the user's own address", { ...request, from: { addr: "ME@home.org" } }, null],
    ["a receipt already sent", { ...request, mdnSent: true }, null],
    ["no request", { ...request, receiptTo: null }, null],
  ])("%s", (_n, m, text) => {
    mount(m);
    expect(region()?.querySelector("p")?.textContent ?? null).toBe(text);
  });

  it("sends after the undo delay, and comes back when undone", async () => {
    vi.useFakeTimers();
    shell.on("answer_read_receipt", null);
    mount(request);
    fireEvent.click(screen.getByRole("button", { name: "Send receipt" }));
    expect(region()).toBeNull();
    act(() => void vi.advanceTimersByTime(4999));
    expect(shell.callsOf("answer_read_receipt")).toHaveLength(0);
    act(() => useToastStore.getState().toasts[0].action!.run());
    expect(region()).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Send receipt" }));
    act(() => void vi.advanceTimersByTime(5000));
    await flush();
    expect(shell.callsOf("answer_read_receipt")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 9, send: true });
    expect(region()).toBeNull();
  });

  it("records Ignore at once and shows the prompt again when sending fails", async () => {
    vi.useFakeTimers();
    shell.on("answer_read_receipt", (a: { send: boolean }) => {
      if (a.send) throw "SMTP down";
      return null;
    });
    const view = mount(request);
    fireEvent.click(screen.getByRole("button", { name: "Ignore" }));
    expect(shell.callsOf("answer_read_receipt")[0].args).toMatchObject({ send: false });
    expect(region()).toBeNull();
    view.unmount();
    mount(request);
    fireEvent.click(screen.getByRole("button", { name: "Send receipt" }));
    act(() => void vi.advanceTimersByTime(5000));
    await flush();
    await flush();
    expect(region()).not.toBeNull();
    expect(toasts().some((t) => t.includes("Read receipt not sent"))).toBe(true);
  });
});

describe("invitation card", () => {
  const ev: CalendarInvite = {
    method: "REQUEST",
    uid: "ev1",
    sequence: 2,
    summary: "Review: Q3",
    start: { utc: 1_800_000_000, local: "", allDay: false },
    end: { utc: 1_800_003_600, local: "", allDay: false },
    organizer: { email: "boss@corp.com", name: "Boss" },
    attendees: [{ email: "me@home.org", partstat: "NEEDS-ACTION" }],
    ics: "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
  };
  const previous = { start: { utc: 1_799_000_000, local: "", allDay: false }, end: { utc: 1_799_003_600, local: "", allDay: false }, sequence: 1 };
  const mount = (e: CalendarInvite = ev) => render(<CalendarCard message={{ uid: 4, calendar: e } as never} accountId="a" folder="INBOX" />);

  it("answers in one click and drops the old time of an update", async () => {
    shell.on("calendar_status", { replies: [{ email: "zoe@x.org", name: "Zoe", partstat: "ACCEPTED" }], previous }).on("calendar_respond", null);
    mount();
    const card = await screen.findByRole("region", { name: "Updated invitation : Review: Q3" });
    expect(shell.callsOf("calendar_status")[0].args).toEqual({ accountId: "a", eventUid: "ev1", folder: "INBOX", uid: 4 });
    expect(card.textContent).toContain("Was:");
    expect(card.textContent).toContain("Zoe accepted");
    expect(card.textContent).toContain("You haven't replied yet.");
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await waitFor(() => expect(screen.getByRole("region", { name: "Invitation : Review: Q3" }).textContent).toContain("You accepted."));
    expect(shell.callsOf("calendar_respond")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 4, partstat: "ACCEPTED" });
    expect(screen.getByRole("region", { name: "Invitation : Review: Q3" }).textContent).not.toContain("Was:");
    expect(screen.getByText("Zoe accepted")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Accept" }).getAttribute("aria-pressed")).toBe("true");
    expect(toasts()).toEqual(["Answer sent to Boss."]);
  });

  it("still shows the event when its status can't be read, and saves it as a safe .ics", async () => {
    shell.on("calendar_status", () => {
      throw "Command calendar_status not found";
    }).on("plugin:dialog|save", "/home/me/x.ics").on("plugin:fs|write_file", null);
    mount();
    const card = screen.getByRole("region", { name: "Invitation : Review: Q3" });
    fireEvent.click(screen.getByRole("button", { name: "Add to calendar" }));
    await waitFor(() => expect(toasts()).toEqual(["“Review  Q3.ics” saved: open it with your calendar."]));
    expect(shell.callsOf("plugin:dialog|save")[0].args).toMatchObject({ options: { defaultPath: "Review  Q3.ics", title: "Save the event", filters: [{ name: "iCalendar", extensions: ["ics"] }] } });
    expect(new TextDecoder().decode(shell.callsOf("plugin:fs|write_file")[0].args as Uint8Array)).toBe(ev.ics);
    expect(card.textContent).toContain("Organized by Boss");
  });

  it("marks a cancelled event and offers neither answers nor saving", () => {
    shell.on("calendar_status", {});
    mount({ ...ev, cancelled: true, conferenceUrl: "https://meet.example.com/x" });
    const card = screen.getByRole("region", { name: "Cancelled : Review: Q3" });
    expect(card.textContent).toContain("The organizer cancelled this event.");
    expect(screen.queryByRole("button", { name: "Accept" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Add to calendar" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Join the video call" })).toBeNull();
  });
});
