import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { useLanguageStore } from "../i18n/store";
import { deferred } from "../testing/deferred";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { RecipientField, type MailingList } from "./RecipientField";

let shell: FakeShell;
let value = "";
let lists: MailingList[] = [];

function Field(p: { initial?: string; offered?: MailingList[]; chosen?: MailingList[] }) {
  const [v, setV] = useState(p.initial ?? "");
  const [sel, setSel] = useState<MailingList[]>(p.chosen ?? []);
  value = v;
  lists = sel;
  return (
    <RecipientField
      label="To"
      value={v}
      onChange={setV}
      lists={p.offered}
      selectedLists={sel}
      onListsChange={setSel}
      extra={<button type="button">Cc</button>}
    />
  );
}

const ANN = { email: "ann@x.org", name: "Ann Lee" };
const input = () => screen.getByRole("combobox", { name: "To" }) as HTMLInputElement;
const lookups = () => shell.callsOf("contacts_search").map((c) => (c.args as { q: string }).q);
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(200)));

function setup(p: Parameters<typeof Field>[0] = {}) {
  render(<Field {...p} />);
  return userEvent.setup({ delay: null });
}

beforeEach(() => {
  vi.useFakeTimers();
  // The testing library drains its events with a zero timeout, advanced only through this hook.
  (globalThis as { jest?: unknown }).jest = { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };
  useLanguageStore.getState().setChoice("en");
  shell = installFakeShell().on("contacts_search", (a: unknown) => ((a as { q: string }).q.startsWith("an") ? [ANN] : []));
});
afterEach(() => {
  delete (globalThis as { jest?: unknown }).jest;
  vi.useRealTimers();
});

describe("typing and keys", () => {
  it.each([
    ["bob@y.org", "bob@y.org, ", ""],
    ["Bob", "Bob ", "Bob "],
  ])("Space after %j", async (typed, wantValue, wantInput) => {
    const user = setup();
    await user.type(input(), `${typed} `);
    expect(value).toBe(wantValue);
    expect(input().value).toBe(wantInput);
  });

  it("Enter with a full valid address that differs from the suggested contact adds what was typed", async () => {
    shell.on("contacts_search", [ANN]);
    const user = setup();
    await user.type(input(), "ann@x.co");
    await settle();
    expect(screen.getByRole("option", { name: /Ann Lee/ })).toBeTruthy();
    await user.keyboard("{Enter}");
    expect(value).toBe("ann@x.co, ");
  });

  it("Enter on an unfinished name picks the highlighted contact, written with its name", async () => {
    const user = setup();
    await user.type(input(), "ann");
    await settle();
    await user.keyboard("{Enter}");
    expect(value).toBe("Ann Lee <ann@x.org>, ");
  });

  it("Enter faster than the lookup delay still looks the contacts up once", async () => {
    const user = setup();
    await user.type(input(), "ann{Enter}");
    await settle();
    expect(lookups().filter((q) => q === "ann")).toHaveLength(1);
    expect(value).toBe("Ann Lee <ann@x.org>, ");
  });

  it("waits 120 ms after the last change and drops an answer for older text", async () => {
    const late = deferred<unknown>();
    shell.on("contacts_search", (a: unknown) => ((a as { q: string }).q === "a" ? late.promise : [ANN]));
    const user = setup();
    await user.type(input(), "a");
    await act(async () => void (await vi.advanceTimersByTimeAsync(130)));
    await user.type(input(), "nn");
    await settle();
    expect(lookups()).toEqual(["a", "ann"]);
    await act(async () => late.resolve([{ email: "zed@z.org", name: "Zed" }]));
    expect(screen.queryByRole("option", { name: /Zed/ })).toBeNull();
    expect(screen.getByRole("option", { name: /Ann Lee/ })).toBeTruthy();
  });

  it("arrows move the highlight and wrap around", async () => {
    shell.on("contacts_search", [ANN, { email: "bo@x.org", name: null }]);
    const user = setup();
    await user.type(input(), "x");
    await settle();
    await user.keyboard("{ArrowUp}");
    expect(input().getAttribute("aria-activedescendant")).toBe(screen.getAllByRole("option")[1].id);
    await user.keyboard("{ArrowDown}{Enter}");
    expect(value).toBe("Ann Lee <ann@x.org>, ");
  });

  it("Backspace on an empty input removes the last chip, then the last list", async () => {
    const list = { id: "l", name: "Club", slug: "club", counts: { active: 4 } };
    const user = setup({ initial: "a@x.org, ", chosen: [list] });
    await user.click(input());
    await user.keyboard("{Backspace}");
    expect(value).toBe("");
    expect(lists).toHaveLength(1);
    await user.keyboard("{Backspace}");
    expect(lists).toHaveLength(0);
  });

  it("Enter before the answer picks the first matching list", async () => {
    const list = { id: "l", name: "Équipe", slug: "team", counts: { active: 4 } };
    const user = setup({ offered: [list] });
    await user.type(input(), "equ{Enter}");
    expect(lists.map((l) => l.id)).toEqual(["l"]);
    expect(value).toBe("");
  });

  it("a named entry then an address without a dot in its domain: one chip, and leaving does not add it", async () => {
    const user = setup();
    await user.type(input(), "Ann <ann@x.org>; c@nodot");
    fireEvent.blur(input());
    await settle();
    expect(document.querySelectorAll('[data-chip="recipient"]')).toHaveLength(1);
    expect(value).toBe("Ann <ann@x.org>, c@nodot");
  });

  it("leaving the field with a valid address makes it a chip", async () => {
    const user = setup();
    await user.type(input(), "bob@y.org");
    fireEvent.blur(input());
    await settle();
    expect(value).toBe("bob@y.org, ");
    void user;
  });
});

describe("Tab with typed text", () => {
  // Typed at a person's pace (the answer is in) and faster than the lookup, then the next word at once.
  it.each([
    ["an address, no contact", "bob@y.org", true, "bob@y.org, Hi"],
    ["an address, no contact, before the answer", "bob@y.org", false, "bob@y.org, Hi"],
    ["an address another contact is suggested for", "ann@x.co", true, "ann@x.co, Hi"],
    ["an address another contact matches, before the answer", "ann@x.co", false, "ann@x.co, Hi"],
    ["a name before the answer", "ann", false, "Ann Lee <ann@x.org>, Hi"],
  ])("%s: makes the chip and keeps the focus for the next word", async (_, typed, answered, want) => {
    shell.on("contacts_search", (a: unknown) => ((a as { q: string }).q.startsWith("an") ? [ANN] : []));
    const user = setup();
    await user.type(input(), typed);
    if (answered) await settle();
    await user.keyboard("{Tab}Hi");
    expect(document.activeElement).toBe(input());
    await settle();
    expect(value).toBe(want);
    expect(input().value).toBe("Hi");
    expect(document.activeElement).toBe(input());
  });

  it("on an empty text moves on to the next control", async () => {
    const user = setup({ initial: "bob@y.org, " });
    await user.click(input());
    await user.keyboard("{Tab}");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cc" }));
    expect(value).toBe("bob@y.org, ");
  });

  it("on an empty text goes to the row's link, past its chips, and a space there removes nothing", async () => {
    function WithLink() {
      const [v, setV] = useState("bob@y.org, ");
      value = v;
      return <RecipientField label="To" value={v} onChange={setV} extra={<button type="button">Cc</button>} />;
    }
    render(<WithLink />);
    const user = userEvent.setup({ delay: null });
    await user.click(input());
    await user.keyboard("{Tab}");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cc" }));
    await user.keyboard(" ");
    expect(value).toBe("bob@y.org, ");
    // The chip's button is clicked, never focused.
    expect(screen.getByRole("button", { name: "Remove bob@y.org" }).tabIndex).toBe(-1);
  });
});

describe("when the suggestions show", () => {
  const listbox = () => screen.getByRole("listbox", { hidden: true });

  it("stays shut on an empty field and opens once something is typed", async () => {
    shell.on("contacts_search", [ANN]);
    const list = { id: "l", name: "Club", slug: "club", counts: { active: 4 } };
    const user = setup({ offered: [list] });
    await user.click(input());
    await settle();
    expect(listbox().hidden).toBe(true);
    expect(lookups()).toEqual([]);
    await user.type(input(), "a");
    await settle();
    expect(listbox().hidden).toBe(false);
  });

  it.each([
    ["a pick", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("option", { name: /Ann Lee/ }))],
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["leaving the field", async () => void fireEvent.blur(input())],
  ])("closes on %s", async (_, close) => {
    // Two matches: the one not picked would keep the list showing.
    shell.on("contacts_search", [ANN, { email: "anders@x.org", name: "Anders" }]);
    const user = setup();
    await user.type(input(), "an");
    await settle();
    expect(listbox().hidden).toBe(false);
    await close(user);
    await settle();
    expect(listbox().hidden).toBe(true);
  });
});

describe("paste and chips", () => {
  it.each([
    ["Ann <ann@x.org>, Bob <bob@y.org>", "Ann <ann@x.org>, Bob <bob@y.org>, ", ""],
    ["bob@y.org", "bob@y.org", "bob@y.org"],
  ])("pasting %j", async (text, wantValue, wantInput) => {
    const user = setup();
    await user.click(input());
    await user.paste(text);
    expect(value).toBe(wantValue);
    expect(input().value).toBe(wantInput);
  });

  it("an invalid chip is marked, and removing a chip keeps the typed text", async () => {
    const user = setup({ initial: "ann@x.org, oops, draft" });
    const bad = screen.getByTitle("Invalid address: oops");
    expect(bad.getAttribute("data-valid")).toBe("false");
    await user.click(screen.getByRole("button", { name: "Remove ann@x.org" }));
    expect(value).toBe("oops, draft");
    expect(document.activeElement).toBe(input());
  });
});
