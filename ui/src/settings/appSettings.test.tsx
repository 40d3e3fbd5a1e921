import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import { CrashQuestionBanner } from "../crash/CrashQuestionBanner";
import { AppTab } from "./app/AppTab";
import { UpdatesPanel } from "./app/UpdatesPanel";
import { installSettings } from "./install";
import { PrivacyTab } from "./privacy/PrivacyTab";
import { textsFor } from "../i18n/texts";

const stats = { totalBytes: 1536, emails: 3, bodies: 1, images: 2, imageBytes: 2048 };
const status = { version: "0.2.3", channel: "stable", channels: ["stable", "beta", "canary"], install: "deb" };
const apt = { applicable: true, configured: true, dismissed: false, suite: "beta", configuredSuite: "stable", repository: "https://u/apt" };

let shell: FakeShell;
beforeAll(() => installSettings());
beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useAccountStore.setState({ accounts: [], loading: false });
  usePrefsStore.setState({ blockedSenders: [], trustedDomains: [] });
  shell = installFakeShell()
    .on("cache_stats", stats)
    .on("get_api_settings", { baseUrl: "https://api.example", defaultBaseUrl: "https://api.example", hasKey: false })
    .on("api_status", { reachable: true, version: "1.2", hasKey: false, error: null, usage: null })
    .on("plugin:zav|status", status)
    .on("plugin:zav|apt_status", apt)
    .on("get_diagnostics", null)
    .on("link_rules", null);
});

describe("updates panel", () => {
  it("shows the version, an offer with its size, unknown channels by name and the repository on another suite", async () => {
    shell.on("plugin:zav|check", { version: "0.3.0", currentVersion: "0.2.3", notes: "Line one\nLine two", mandatory: false, minVersion: null, downloadSize: 400, delta: true, alreadyInstalled: false });
    render(<UpdatesPanel />);
    expect((await screen.findByText(/Corvane/, { selector: "[data-update-version]" })).textContent).toBe("Corvane 0.2.3 (.deb package)");
    expect(screen.getByRole("radio", { name: "canary" })).toBeTruthy();
    expect((await screen.findByRole("region", { name: "APT repository" })).textContent).toContain(
      "The Tarnwick repository follows the stable suite, but Corvane is on the beta channel: sudo apt upgrade will not offer the same versions.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    const box = await screen.findByText((_, el) => el?.hasAttribute("data-update-offer") ?? false);
    expect(box.textContent).toContain("Corvane 0.3.0 is available (1 KB, changes only).");
    expect(box.textContent).toContain("Line one\nLine two");
  });

  it("a channel change takes the answered status, asks the repository again and checks again", async () => {
    shell.on("plugin:zav|check", null).on("plugin:zav|set_channel", { ...status, channel: "beta" });
    render(<UpdatesPanel />);
    fireEvent.click(await screen.findByRole("radio", { name: /^Beta/ }));
    expect(await screen.findByText("Corvane is up to date.")).toBeTruthy();
    expect(shell.callsOf("plugin:zav|set_channel")[0].args).toEqual({ channel: "beta" });
    expect(shell.callsOf("plugin:zav|apt_status")).toHaveLength(2);
    expect((screen.getByRole("radio", { name: /^Beta/ }) as HTMLInputElement).checked).toBe(true);
  });

  it("a failed status is shown in place of the panel", async () => {
    shell.on("plugin:zav|status", () => {
      throw "état local : Permission denied";
    });
    render(<UpdatesPanel />);
    expect((await screen.findByRole("alert")).textContent).toBe("état local : Permission denied");
  });
});

describe("storage", () => {
  it("clears everything after the confirmation, sends 0 for an unlimited image cache, and says when a clear failed", async () => {
    shell.on("plugin:dialog|message", "Ok").on("clear_all_caches", { ...stats, totalBytes: 0 }).on("evict_image_cache", null).on("clear_email_cache", () => {
      throw "database: locked";
    });
    render(<AppTab />);
    expect((await screen.findByText("2 KB", { selector: "[data-figure='total']" })).textContent).toBe("2 KB");
    const storage = within(screen.getByRole("region", { name: "Storage" }));
    fireEvent.change(storage.getByRole("combobox"), { target: { value: "0" } });
    await waitFor(() => expect(shell.callsOf("evict_image_cache")[0]?.args).toEqual({ maxMb: 0 }));
    await waitFor(() => expect((storage.getByRole("combobox") as HTMLSelectElement).disabled).toBe(false));
    fireEvent.click(storage.getByRole("button", { name: "Clear the whole cache" }));
    await waitFor(() => expect(document.querySelector("[data-figure='total']")!.textContent).toBe("0 B"));
    fireEvent.click(storage.getAllByRole("button", { name: "Clear" })[0]);
    expect((await storage.findByRole("alert")).textContent).toBe("Failed: database: locked");
    expect(document.querySelector("[data-figure='emails']")!.textContent).toBe("3 emails cached · 1 full body");
  });
});

describe("privacy", () => {
  it.each([
    ["<John.Doe@Example.COM>", "john.doe@example.com", "john.doe@example.com"],
    ["example.org", "@example.org", "example.org (whole domain)"],
  ])("blocks %s as %s and sweeps with the whole list", async (input, stored, shown) => {
    shell.on("sweep_blocked", 0);
    render(<PrivacyTab />);
    const field = screen.getByRole("textbox", { name: "Address or domain to block" });
    fireEvent.change(field, { target: { value: input } });
    fireEvent.submit(field.closest("form")!);
    expect(usePrefsStore.getState().blockedSenders).toEqual([stored]);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(shell.callsOf("sweep_blocked")[0].args).toEqual({ entries: [stored] });
  });

  it.each(["localhost", ".example.org"])("refuses %s", (input) => {
    render(<PrivacyTab />);
    const field = screen.getByRole("textbox", { name: "Address or domain to block" });
    fireEvent.change(field, { target: { value: input } });
    fireEvent.submit(field.closest("form")!);
    expect(screen.getByRole("alert").textContent).toContain("Enter an address");
    expect(usePrefsStore.getState().blockedSenders).toEqual([]);
  });

  it("trusts only the domain of an address, and puts the crash-report box back when saving fails", async () => {
    shell.on("get_diagnostics", false).on("set_diagnostics", () => {
      throw "database: locked";
    });
    render(<PrivacyTab />);
    const field = screen.getByRole("textbox", { name: "Domain to trust" });
    fireEvent.change(field, { target: { value: "Ann@News.Example.com" } });
    fireEvent.submit(field.closest("form")!);
    expect(usePrefsStore.getState().trustedDomains).toEqual(["news.example.com"]);
    expect(screen.getByText("@news.example.com")).toBeTruthy();
    const box = screen.getByRole("checkbox", { name: /Send crash reports/ }) as HTMLInputElement;
    await act(async () => fireEvent.click(box));
    await waitFor(() => expect(box.checked).toBe(false));
    expect(shell.callsOf("set_diagnostics")[0].args).toEqual({ enabled: true });
  });
});

describe("crash-report hint", () => {
  it("names no host when this build has no report service", () => {
    render(<PrivacyTab />);
    const hint = screen.getByRole("checkbox", { name: /Send crash reports/ }).closest("label")!.textContent!;
    expect(hint).not.toContain("(—");
    expect(hint).toContain("No report service is configured in this version: nothing is sent.");
  });

  it.each(["en", "fr", "de"] as const)("in %s names the host when there is one, and says when there is none", (lang) => {
    const hint = textsFor(lang).diagnostics.hint;
    expect(hint("crash.example")).toContain("(crash.example, ");
    expect(hint(null)).not.toMatch(/\(|—|Tarnwick/);
  });
});

describe("crash-report question", () => {
  it("asks only an account holder who never answered, and the close button means no", async () => {
    shell.on("set_diagnostics", null);
    useAccountStore.setState({ accounts: [{ id: "a", email: "a@example.org" } as never] });
    render(<CrashQuestionBanner />);
    const region = await screen.findByRole("region", { name: "Crash reports" });
    fireEvent.click(within(region).getAllByRole("button", { name: "No thanks" })[1]);
    expect(screen.queryByRole("region", { name: "Crash reports" })).toBeNull();
    await waitFor(() => expect(shell.callsOf("set_diagnostics")[0]?.args).toEqual({ enabled: false }));
  });
});
