import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { AddDeviceSection } from "./AddDeviceSection";
import { JoinForm, foreignServiceHost } from "./JoinForm";
import { SyncSection } from "./SyncSection";

let shell: FakeShell;
const flush = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const inMinutes = (m: number) => new Date(Date.now() + m * 60000).toISOString();

beforeEach(() => {
  vi.useFakeTimers();
  useLanguageStore.getState().setChoice("en");
  shell = installFakeShell()
    .on("link_cancel", null)
    .on("link_send", null)
    .on("get_accounts", [])
    .on("get_directory_status", { baseUrl: "x", loggedIn: true, accountId: "a" })
    .on("directory_me", { accountId: "a", key: null, previousKeys: [], addresses: [] })
    .on("get_account_key", null);
  useServiceAccountStore.setState({ directory: null });
});
afterEach(() => vi.useRealTimers());

describe("adding a device", () => {
  const offer = (expiresAt: string) => ({ linkId: "lnk-1", code: "K7Q1-M4TX", qrPng: "data:image/png;base64,AAAA", expiresAt });

  it("shows the QR code, waits for the join, shows the comparison code and sends", async () => {
    let check: unknown = { status: "waiting", verification: null };
    shell.on("link_start", offer(inMinutes(10))).on("link_check", () => check);
    const view = render(<AddDeviceSection loggedIn />);
    fireEvent.click(screen.getByText("Show the QR code"));
    await flush();
    expect(screen.getByAltText("Device link QR code").getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(screen.getByText("K7Q1-M4TX")).toBeTruthy();
    expect(screen.getByText(/^Waiting for the new device · expires in 10:00$/)).toBeTruthy();

    // Joined without a code yet: still waiting.
    check = { status: "joined", verification: null };
    await flush(2000);
    expect(screen.queryByText("The new device must show exactly this code:")).toBeNull();
    check = { status: "joined", verification: "ABCDE-FGHJK" };
    await flush(2000);
    expect(screen.getByRole("img", { name: "Verification code A B C D E - F G H J K" })).toBeTruthy();
    expect(screen.getByText(/Your passwords are about to be sent/)).toBeTruthy();
    fireEvent.click(screen.getByText("The code matches, send"));
    await flush();
    expect(shell.callsOf("link_send")[0].args).toEqual({ linkId: "lnk-1" });
    expect(screen.getByText("Sent. The new device is setting up.")).toBeTruthy();
    const checks = shell.callsOf("link_check").length;
    await flush(6000);
    expect(shell.callsOf("link_check")).toHaveLength(checks);
    // Leaving after "Sent." cancels nothing.
    view.unmount();
    expect(shell.callsOf("link_cancel")).toHaveLength(0);
  });

  it("an expired code ends the wait, and leaving while it waits cancels the link", async () => {
    shell.on("link_start", offer(new Date(Date.now() - 1000).toISOString())).on("link_check", { status: "waiting", verification: null });
    const view = render(<AddDeviceSection loggedIn />);
    fireEvent.click(screen.getByText("Show the QR code"));
    await flush();
    await flush(1000);
    expect(screen.getByRole("alert").textContent).toBe("The code has expired: show a new one.");

    shell.on("link_start", offer(inMinutes(5)));
    fireEvent.click(screen.getByText("Show the QR code"));
    await flush();
    view.unmount();
    expect(shell.callsOf("link_cancel").map((c) => c.args)).toEqual([{ linkId: "lnk-1" }]);
  });

  it("a failed check ends the wait with its text; signed out shows only the sign-in hint", async () => {
    shell.on("link_start", offer(inMinutes(5))).on("link_check", () => {
      throw "connection to the directory: refused";
    });
    const view = render(<AddDeviceSection loggedIn />);
    fireEvent.click(screen.getByText("Show the QR code"));
    await flush();
    await flush(2000);
    expect(screen.getByRole("alert").textContent).toBe("connection to the directory: refused");
    view.unmount();
    render(<AddDeviceSection loggedIn={false} />);
    expect(screen.getByText("Sign in to your Corvane account (Settings › Corvane account) to add a device.")).toBeTruthy();
    expect(screen.queryByText("Show the QR code")).toBeNull();
  });
});

describe("joining from another device", () => {
  const type = (text: string) => fireEvent.change(document.getElementById("link-code")!, { target: { value: text } });

  it.each([
    [{ accounts: 1, signatures: 2, keys: 1 }, "1 account, 2 signatures, 1 VeltaTransfert key installed."],
    [{ accounts: 2, signatures: 1, keys: 0 }, "2 accounts, 1 signature installed."],
  ])("joins, waits for the other device and sums up %j", async (counts, summary) => {
    let poll: unknown = null;
    shell.on("link_join", "ABCDE-FGHJK").on("link_poll", () => poll);
    render(<JoinForm />);
    type("  k7q1-m4tx ");
    fireEvent.submit(document.getElementById("link-code")!.closest("form")!);
    await flush();
    expect(shell.callsOf("link_join")[0].args).toEqual({ input: "k7q1-m4tx" });
    expect(screen.getByRole("img", { name: "Verification code A B C D E - F G H J K" })).toBeTruthy();
    await flush(2000);
    expect(screen.getByText("Waiting for confirmation…")).toBeTruthy();
    poll = counts;
    await flush(2000);
    expect(screen.getByText(summary)).toBeTruthy();
    const polls = shell.callsOf("link_poll").length;
    await flush(4000);
    expect(shell.callsOf("link_poll")).toHaveLength(polls);
    expect(shell.callsOf("get_accounts").length).toBeGreaterThan(0);
  });

  it("a link of another service is joined only after the user accepts its host", async () => {
    let answer = "Cancel";
    shell
      .on("link_join", (args: { acceptService?: boolean }) => {
        if (!args.acceptService) throw "foreign_service: relay.example: this link comes from another service";
        return "ABCDE-FGHJK";
      })
      .on("plugin:dialog|message", () => answer);
    render(<JoinForm />);
    type("corvane://link/lnk-1?a=https%3A%2F%2Frelay.example");
    fireEvent.submit(document.getElementById("link-code")!.closest("form")!);
    await flush();
    expect(String((shell.callsOf("plugin:dialog|message")[0].args as Record<string, unknown>).message)).toContain("relay.example");
    expect(shell.callsOf("link_join")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();

    answer = "Ok";
    fireEvent.submit(document.getElementById("link-code")!.closest("form")!);
    await flush();
    expect(shell.callsOf("link_join")[2].args).toEqual({ input: "corvane://link/lnk-1?a=https%3A%2F%2Frelay.example", acceptService: true });
    expect(screen.getByRole("img", { name: /Verification code/ })).toBeTruthy();
  });

  it.each([
    ["foreign_service: relay.example: this link comes from another service", "relay.example"],
    ["foreign_service: relay.example : ce lien vient d'un autre service", "relay.example"],
    ["unknown or expired code: display a new one on the other device", null],
  ])("%s names host %s", (text, host) => expect(foreignServiceHost(text)).toBe(host));
});

describe("the sync section", () => {
  it.each([
    [{ pushed: 3, pulled: 1 }, "3 items sent, 1 received."],
    [{ pushed: 0, pulled: 0 }, "Everything is up to date."],
  ])("sync now answers %j", async (report, line) => {
    shell.on("sync_status", { enabled: true, lastSync: Math.floor(Date.now() / 1000) - 300, lastError: "old failure" }).on("sync_now", report);
    render(<SyncSection />);
    await flush();
    expect(screen.getByText("Last sync: 5 min ago")).toBeTruthy();
    expect(screen.getByText("Last error: old failure")).toBeTruthy();
    fireEvent.click(screen.getByText("Sync now"));
    await flush();
    expect(screen.getByRole("status").textContent).toBe(line);
    expect(screen.queryByText("Last error: old failure")).toBeNull();
    expect(shell.callsOf("sync_status")).toHaveLength(2);
  });

  it("the checkbox writes the setting and the unavailable text replaces the run", async () => {
    let enabled = true;
    shell
      .on("sync_status", () => ({ enabled, unavailable: enabled ? null : "sync is switched off", lastSync: null }))
      .on("set_sync_enabled", (a: { enabled: boolean }) => {
        enabled = a.enabled;
        return null;
      });
    render(<SyncSection />);
    await flush();
    expect(screen.getByText("Last sync: never")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    await flush();
    expect(shell.callsOf("set_sync_enabled")[0].args).toEqual({ enabled: false });
    expect(screen.getByText("Unavailable: sync is switched off.")).toBeTruthy();
    expect(screen.queryByText("Sync now")).toBeNull();
  });

  it("reads its state again once the account key is created elsewhere in the tab", async () => {
    let keyHere = false;
    shell.on("sync_status", () => ({ enabled: true, unavailable: keyHere ? null : "no account key", lastSync: null }));
    useServiceAccountStore.setState({ accountKey: null });
    render(<SyncSection />);
    await flush();
    expect(screen.getByText("Unavailable: no account key.")).toBeTruthy();
    keyHere = true;
    act(() =>
      useServiceAccountStore.setState({
        accountKey: { published: true, onDevice: true, keyFingerprint: "ab12", addresses: [], legacy: [] },
      }),
    );
    await flush();
    expect(screen.getByText("Last sync: never")).toBeTruthy();
    useServiceAccountStore.setState({ accountKey: null });
  });
});
