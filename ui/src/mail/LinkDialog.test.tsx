import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { resetLinkRules } from "../stores/linkRules";
import { resetPrefsStore } from "../stores/prefs";
import { LinkDialog } from "./LinkDialog";
import type { LinkDialogRequest } from "./openLink";

const request = (over: Partial<LinkDialogRequest> = {}): LinkDialogRequest => ({
  href: "https://a.example/p?utm_source=x",
  misleading: null,
  accountId: "acc",
  serverAllowed: true,
  resolveMode: "ask",
  ...over,
});

let shell: FakeShell;
beforeEach(() => {
  resetPrefsStore();
  resetLinkRules();
  shell = installFakeShell().on("plugin:opener|open_url", null);
});

function show(r: LinkDialogRequest) {
  let closed = 0;
  const view = render(<LinkDialog request={r} onClose={() => closed++} />);
  return { ...view, closed: () => closed };
}

describe("the link dialog", () => {
  it("shows the cleaned link, its removed trackers, and opens it with focus on Open", async () => {
    const d = show(request());
    expect(screen.getByRole("dialog", { name: "Open this link?" })).toBeTruthy();
    expect(screen.getByText("1 tracker removed:")).toBeTruthy();
    expect(screen.getByText("utm_source").tagName).toBe("CODE");
    const open = screen.getByRole("button", { name: "Open" });
    await waitFor(() => expect(document.activeElement).toBe(open));
    fireEvent.click(screen.getByRole("button", { name: "Open original" }));
    expect(d.closed()).toBe(1);
    await waitFor(() => expect(shell.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://a.example/p?utm_source=x" }]));
  });

  it("warns about a misleading link: its title, Open anyway and the focus on Cancel", async () => {
    show(request({ href: "https://evil.example/", misleading: { shown: "bank.example", actual: "evil.example" } }));
    expect(screen.getByRole("dialog", { name: "Misleading link" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open original" })).toBeNull();
    screen.getByRole("button", { name: "Open anyway" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" })));
  });

  it.each([
    ["quota_exceeded", "Daily link resolution quota reached."],
    ["forbidden_target", "The destination points to a forbidden address (local network)."],
    ["unreachable", "Corvane service unreachable."],
    ["new_code", "new_code"],
    [null, "Couldn't resolve the link."],
  ])("a reveal answered %s shows its text inside the dialog", async (code, text) => {
    shell.on("resolve_link", code ? { error: code } : {});
    show(request({ href: "https://bit.ly/abc" }));
    screen.getByText("Revealing it records a click with the sender, from the Corvane server rather than from your IP address.");
    fireEvent.click(screen.getByRole("button", { name: "Reveal destination" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(shell.callsOf("resolve_link")[0].args).toEqual({ accountId: "acc", url: "https://bit.ly/abc" });
    expect(shell.callsOf("plugin:opener|open_url")).toHaveLength(0);
  });

  it("reveals by itself in always mode, cleans the destination and reports phishing", async () => {
    shell.on("resolve_link", { url: "https://dest.example/x?fbclid=1", phishing: "dest.example" });
    show(request({ href: "https://bit.ly/abc", resolveMode: "always" }));
    await screen.findByRole("dialog", { name: "Reported phishing site" });
    expect(screen.getByText("Destination revealed by Corvane (the redirector was bypassed).")).toBeTruthy();
    expect(screen.getByText("fbclid")).toBeTruthy();
    expect(shell.callsOf("resolve_link")).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open" })));
    expect(shell.callsOf("plugin:opener|open_url")[0].args).toEqual({ url: "https://dest.example/x" });
  });

  it("never offers the reveal for a Gmail account connected through Google", () => {
    show(request({ href: "https://bit.ly/abc", serverAllowed: false, resolveMode: "never" }));
    expect(screen.queryByRole("button", { name: "Reveal destination" })).toBeNull();
    expect(screen.getByText(/Gmail account connected through Google: the destination isn't revealed/)).toBeTruthy();
  });
});
