import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { parsePairingText, useBridgeHostStore } from "../../bridge/bridgeHostStore";
import type { HostSession, HostSnapshot } from "../../bridge/hostSession";
import { BrowserAccessSection } from "./BrowserAccessSection";

let shell: FakeShell;
const snap = (over: Partial<HostSnapshot>): HostSnapshot => ({
  state: "waiting_web",
  verification: null,
  readOnly: false,
  startedAt: Date.now() - 600000,
  lastActivity: Date.now() - 120000,
  endReason: null,
  ...over,
});
const session = () => ({ accept: vi.fn(), refuse: vi.fn(), revoke: vi.fn() }) as unknown as HostSession;

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  shell = installFakeShell();
  useBridgeHostStore.setState({ snapshot: null, session: null, error: null });
});

describe("browser access", () => {
  it("verifying shows the code and the three answers reach the held session", () => {
    const s = session();
    useBridgeHostStore.setState({ session: s, snapshot: snap({ state: "verifying", verification: "123 456" }) });
    render(<BrowserAccessSection loggedIn />);
    expect(screen.getByRole("img", { name: /^Verification code 1 2 3 +4 5 6$/ })).toBeTruthy();
    fireEvent.click(screen.getByText("Read-only"));
    fireEvent.click(screen.getByText("Allow"));
    fireEvent.click(screen.getByText("Refuse"));
    expect((s.accept as ReturnType<typeof vi.fn>).mock.calls).toEqual([[true], [false]]);
    expect(s.refuse).toHaveBeenCalledTimes(1);
  });

  it("an active session shows its activity and revokes; an ended one its reason", () => {
    const s = session();
    useBridgeHostStore.setState({ session: s, snapshot: snap({ state: "active", readOnly: true }) });
    const view = render(<BrowserAccessSection loggedIn />);
    expect(screen.getByText("Browser connected — read-only")).toBeTruthy();
    expect(screen.getByText(/· last activity 2 min ago · locks after 15 min of inactivity$/)).toBeTruthy();
    fireEvent.click(screen.getByText("Revoke"));
    expect(s.revoke).toHaveBeenCalledTimes(1);
    act(() => useBridgeHostStore.setState({ snapshot: snap({ state: "ended", endReason: "revoked" }) }));
    expect(screen.getByText("Session revoked.")).toBeTruthy();
    fireEvent.click(screen.getByText("OK"));
    expect(useBridgeHostStore.getState().snapshot).toBeNull();
    view.unmount();
  });

  it("a code is resolved by the service, and an error naming an end reason shows its sentence", async () => {
    shell.on("bridge_resolve", () => {
      throw "not_found";
    });
    render(<BrowserAccessSection loggedIn />);
    fireEvent.change(document.getElementById("web-code")!, { target: { value: " ABCD-EFGH " } });
    fireEvent.submit(document.getElementById("web-code")!.closest("form")!);
    await screen.findByRole("alert");
    expect(shell.callsOf("bridge_resolve")[0].args).toEqual({ code: "ABCD-EFGH" });
    expect(screen.getByRole("alert").textContent).toBe("Unknown or expired code: display a new one in the browser.");
  });

  it.each([
    [`corvane-web:${"a".repeat(22)}:${"B-_".repeat(7)}c`, true],
    [` corvane-web:${"a".repeat(22)}:${"b".repeat(22)} `, true],
    [`corvane-web:${"a".repeat(21)}:${"b".repeat(22)}`, false],
    ["ABCD-EFGH", false],
  ])("%s is a pairing text: %s", (text, is) => expect(parsePairingText(text) !== null).toBe(is));

  it("signed out shows only the sign-in hint", () => {
    render(<BrowserAccessSection loggedIn={false} />);
    expect(screen.getByText("Sign in to your Corvane account (Corvane account tab) to open your emails from a browser.")).toBeTruthy();
    expect(document.getElementById("web-code")).toBeNull();
  });
});
