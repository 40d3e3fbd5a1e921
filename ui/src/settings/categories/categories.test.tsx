import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { setNarrow } from "../../testing/deferred";
import { useAccountStore } from "../../stores/accounts";
import { usePrefsStore } from "../../stores/prefs";
import { useToastStore } from "../../stores/toasts";
import en from "../../i18n/dict/en";
import { CategoriesGroup } from "./CategoriesGroup";
import { isComplete, ruleSummary, type CategoryRule } from "./categoryRules";
import { mismatches, percent, type Comparison } from "./gmailComparison";
import { STATUS_EVERY_MS, statusLines, type SmartStatus } from "./SmartSection";

let shell: FakeShell;
const initialPrefs = usePrefsStore.getState();
const t = en.mail.categories;

function rule(over: Partial<CategoryRule>): CategoryRule {
  return { id: "r1", match: "all", conditions: [{ field: "from", value: "news@x.org" }], category: "newsletters", ...over };
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  usePrefsStore.setState({ ...initialPrefs, inboxCategories: true }, true);
  useToastStore.setState({ toasts: [] });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@x.org", imapHost: "imap.x.org" }], activeId: "a", loading: false });
  shell = installFakeShell()
    .on("smart_categories_status", { enabled: false, vectors: 0, pending: 0 })
    .on("apply_category_rules", 7)
    .on("preview_category_rule", { count: 2, samples: [["Anne", "Weekly news"]] })
    .on("fetch_emails", [])
    .on("cached_emails", [])
    .on("set_prefs", null);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("rules", () => {
  it.each([
    ["an attachment-only rule", [{ field: "attachment", value: "" }], true],
    ["a blank value", [{ field: "subject", value: "   " }], false],
    ["one blank among two", [{ field: "attachment", value: "" }, { field: "from", value: " " }], false],
    ["no condition", [], false],
  ])("%s is complete: %s", (_n, conditions, want) => {
    expect(isComplete(rule({ conditions: conditions as CategoryRule["conditions"] }))).toBe(want);
  });

  it.each([
    [rule({ conditions: [{ field: "attachment", value: "" }] }), "Has an attachment → Newsletters"],
    [rule({ match: "any", conditions: [{ field: "domain", value: "shop.fr" }, { field: "subject", value: "Sale" }], category: "promotions" }), "Sender's domain “shop.fr” or Subject contains “Sale” → Promotions"],
    [rule({ conditions: [{ field: "from", value: "a" }, { field: "body", value: "b" }] }), "Sender contains “a” and Beginning of text contains “b” → Newsletters"],
  ])("summarises %j as %s", (r, want) => {
    expect(ruleSummary(r, t)).toBe(want);
  });

  it("previews a complete rule after 300 ms of quiet, and a blank one never", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<CategoriesGroup />);
    fireEvent.click(screen.getByRole("button", { name: "Add a rule" }));
    const value = screen.getByLabelText("Value of condition 1");
    fireEvent.change(value, { target: { value: "   " } });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(shell.callsOf("preview_category_rule")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Save" }).getAttribute("title")).toBe("Fill in every condition.");
    fireEvent.change(value, { target: { value: "new" } });
    await act(async () => vi.advanceTimersByTime(200));
    fireEvent.change(value, { target: { value: "news" } });
    await act(async () => vi.advanceTimersByTime(299));
    expect(shell.callsOf("preview_category_rule")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(shell.callsOf("preview_category_rule")).toHaveLength(1);
    expect((shell.callsOf("preview_category_rule")[0].args as { rule: CategoryRule }).rule.conditions).toEqual([{ field: "from", value: "news" }]);
    await act(async () => undefined);
    expect(screen.getByText("2 received emails match")).toBeTruthy();
    expect(screen.getByText("Anne — Weekly news")).toBeTruthy();
  });

  it("the add-condition link disappears at ten conditions", () => {
    render(<CategoriesGroup />);
    fireEvent.click(screen.getByRole("button", { name: "Add a rule" }));
    for (let i = 1; i < 10; i++) fireEvent.click(screen.getByRole("button", { name: "+ Add a condition" }));
    expect(document.querySelectorAll("[data-condition]")).toHaveLength(10);
    expect(screen.queryByRole("button", { name: "+ Add a condition" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "Remove condition" })).toHaveLength(10);
  });

  it("saving stores, flushes, re-sorts and says how many", async () => {
    render(<CategoriesGroup />);
    fireEvent.click(screen.getByRole("button", { name: "Add a rule" }));
    fireEvent.change(screen.getByLabelText("Condition 1"), { target: { value: "attachment" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((x) => x.text)).toEqual(["Rules saved: 7 emails re-sorted."]));
    expect(usePrefsStore.getState().categoryRules).toEqual([expect.objectContaining({ match: "all", conditions: [{ field: "attachment", value: "" }], category: "newsletters" })]);
    expect(shell.callsOf("apply_category_rules")).toHaveLength(1);
    expect(screen.getByText("Has an attachment → Newsletters")).toBeTruthy();
  });

  it("deleting the last rule stores an empty list and still re-sorts", async () => {
    usePrefsStore.setState({ categoryRules: [rule({}) as unknown as Record<string, unknown>] });
    shell.on("apply_category_rules", 1);
    render(<CategoriesGroup />);
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-rule='r1']")!).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(shell.callsOf("apply_category_rules")).toHaveLength(1));
    expect(usePrefsStore.getState().categoryRules).toEqual([]);
    await waitFor(() => expect(useToastStore.getState().toasts.map((x) => x.text)).toEqual(["Rules saved: 1 email re-sorted."]));
    expect(screen.getByText("No rules.")).toBeTruthy();
  });

  it("shows nothing below the switch while categories are off", () => {
    usePrefsStore.setState({ inboxCategories: false });
    render(<CategoriesGroup />);
    expect(screen.queryByText("Rules")).toBeNull();
    expect(shell.callsOf("smart_categories_status")).toHaveLength(0);
  });
});

describe("smart sorting", () => {
  const status = (stats: SmartStatus["stats"]): SmartStatus => ({ enabled: true, vectors: 40, pending: 10, stats });

  it("writes the status lines the model's state calls for", () => {
    expect(statusLines(status({ decisions: 1 }), t.smart)).toEqual([
      "40 of 50 emails analysed.",
      "1 decision taken into account",
      "The model takes over after 10 corrections.",
    ]);
    expect(
      statusLines(status({ decisions: 12, active: true, predicted: 30, gmailExamples: 200, gmailHoldout: 40, gmailModelAccuracy: 0.914, gmailHeuristicAccuracy: 0.8, pretrained: true, modelAccuracy: 0.9, heuristicAccuracy: 0.755 }), t.smart),
    ).toEqual([
      "40 of 50 emails analysed.",
      "12 decisions taken into account",
      "Pre-trained on Gmail's sorting: 200 emails.",
      "On 40 emails set aside to check it, agreement with Gmail: 91% with learning, 80% with headers alone. So the model takes over.",
      "Accuracy measured on your decisions: 90% with learning, 76% with headers alone.",
      "30 emails sorted by the model",
    ]);
  });

  it("reads the status every 10 seconds while shown, and stops when hidden", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { unmount } = render(<CategoriesGroup />);
    expect(shell.callsOf("smart_categories_status")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(STATUS_EVERY_MS));
    expect(shell.callsOf("smart_categories_status")).toHaveLength(2);
    unmount();
    await act(async () => vi.advanceTimersByTime(3 * STATUS_EVERY_MS));
    expect(shell.callsOf("smart_categories_status")).toHaveLength(2);
  });

  it("a failed switch-on gives its notice and reads the status again", async () => {
    shell.on("set_smart_categories", () => {
      throw "no space left";
    });
    render(<CategoriesGroup />);
    const box = await screen.findByLabelText(/Learn from my corrections/);
    await waitFor(() => expect(box).toHaveProperty("disabled", false));
    fireEvent.click(box);
    await waitFor(() => expect(useToastStore.getState().toasts.map((x) => x.text)).toEqual(["Could not enable it. no space left"]));
    expect(shell.callsOf("set_smart_categories")[0].args).toEqual({ enabled: true });
    await waitFor(() => expect(shell.callsOf("smart_categories_status")).toHaveLength(2));
  });

  it("follows the model download while shown", async () => {
    render(<CategoriesGroup />);
    await waitFor(() => expect(shell.listeners("smart:download")).toBe(1));
    act(() => shell.emit("smart:download", { done: 1, total: 3 }));
    expect(screen.getByText("Downloading the model… 33%")).toBeTruthy();
  });
});

describe("Gmail comparison", () => {
  const comparison: Comparison = {
    compared: 10,
    headers: { primaryHidden: 0.125, primaryNoise: 0, agreement: 0.9 },
    current: {
      primaryHidden: 0.1,
      primaryNoise: 0.05,
      agreement: 0.95,
      // Rows: Primary, Promotions, Social, Updates, Forums; columns: primary, newsletters, promotions, notifications.
      confusion: [
        [4, 0, 1, 0],
        [0, 0, 2, 0],
        [1, 0, 0, 3],
        [0, 0, 0, 0],
        [0, 2, 0, 0],
      ],
    },
    reclassified: 0,
    examples: [[[], [], [["Shop", "Sale"]], []], [], [[["Bob", "Hi"]]]],
  };

  it("lists only the cells that landed away from the row's expected category", () => {
    expect(mismatches(comparison).map((m) => [m.row, m.category, m.count, m.examples])).toEqual([
      [0, "promotions", 1, [["Shop", "Sale"]]],
      [2, "primary", 1, [["Bob", "Hi"]]],
    ]);
  });

  it.each([
    [0.125, "12.5 %"],
    [1, "100.0 %"],
  ])("writes %f as %s", (f, want) => {
    expect(percent(f, "en")).toBe(want);
  });

  it("is absent without a Gmail account, and compares the chosen one", async () => {
    const { unmount } = render(<CategoriesGroup />);
    expect(screen.queryByText("Compare with Gmail's sorting")).toBeNull();
    unmount();
    useAccountStore.setState({ accounts: [{ id: "a", email: "me@x.org", imapHost: "imap.x.org" }, { id: "g", email: "g@gmail.com", imapHost: "IMAP.gmail.com" }] });
    shell.on("compare_categories_with_gmail", comparison);
    render(<CategoriesGroup />);
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));
    await screen.findByText("10 emails compared.");
    expect(shell.callsOf("compare_categories_with_gmail")[0].args).toEqual({ accountId: "g" });
    const list = document.querySelector<HTMLElement>("[data-mismatches]")!;
    expect([...list.querySelectorAll("strong")].map((s) => s.textContent)).toEqual(["Primary → Promotions: 1", "Social → Primary: 1"]);
  });
});
