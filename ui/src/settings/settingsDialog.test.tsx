import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Bug } from "lucide-react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell } from "../testing/fakeShell";
import { setNarrow } from "../testing/deferred";
import { useAccountStore } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import { installSettings } from "./install";
import { SettingsDialog } from "./SettingsDialog";
import { installSettingsTab, settingsTabs } from "./tabs";

function Broken(): never {
  throw new Error("boom");
}

beforeAll(() => {
  installSettings();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  installFakeShell()
    .on("smime_certificates", [])
    .on("contacts_all", [])
    .on("carddav_sources", [])
    .on("conversation_audit", null);
  useAccountStore.setState({ accounts: [], loading: false });
  useUiStore.setState({ settingsOpen: false, settingsTab: "mail", settingsDeep: false });
});

const tabList = () => within(screen.getByRole("navigation", { name: "Sections" }));

describe("settings dialog", () => {
  it("lists the tabs in their fixed order, whatever the order they were installed in", () => {
    expect(settingsTabs.map((t) => t.id)).toEqual(["mail", "account", "contacts", "lists", "privacy", "app"]);
  });

  it.each([
    ["accounts", "mail", "Email addresses"],
    ["replies", "mail", "Email addresses"],
    ["service", "account", "Corvane account"],
    ["contacts", "contacts", "Contacts"],
  ])("opening with %s shows the %s tab", (name, id, label) => {
    render(<SettingsDialog />);
    act(() => useUiStore.getState().openSettings(name));
    expect(tabList().getByRole("button", { name: label }).getAttribute("aria-current")).toBe("page");
    expect(document.querySelector(`[data-tab='${id}']`)).not.toBeNull();
  });

  it("closes by Escape, by the backdrop itself, and by its button", () => {
    render(<SettingsDialog />);
    for (const close of [
      () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" }),
      () => fireEvent.click(document.querySelector("[data-backdrop]")!),
      () => fireEvent.click(screen.getByRole("button", { name: "Close" })),
    ]) {
      act(() => useUiStore.getState().openSettings());
      expect(screen.getByRole("dialog")).toBeTruthy();
      act(close);
      expect(useUiStore.getState().settingsOpen).toBe(false);
    }
  });

  it("starts every tab at its top, and opens the account tab at its certificates", () => {
    render(<SettingsDialog />);
    act(() => useUiStore.getState().openSettings("privacy"));
    const scroller = () => document.querySelector<HTMLElement>("[data-tab]")!;
    scroller().scrollTop = 900;
    expect(scroller().scrollTop).toBe(900);
    fireEvent.click(tabList().getByRole("button", { name: "App" }));
    expect(scroller().getAttribute("data-tab")).toBe("app");
    expect(scroller().scrollTop).toBe(0);

    // The section lies 640 px below the scroller's top: it is brought to the top.
    const rect = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const y = this.matches("[data-settings-section='certificates']") ? 700 : this.matches("[data-tab]") ? 60 : 0;
      return { top: y, bottom: y, left: 0, right: 0, width: 0, height: 0, x: 0, y, toJSON: () => ({}) };
    });
    try {
      act(() => useUiStore.getState().openSettings("certificates"));
      expect(scroller().getAttribute("data-tab")).toBe("account");
      expect(document.querySelector("[data-settings-section='certificates']")).not.toBeNull();
      expect(scroller().scrollTop).toBe(640);
    } finally {
      rect.mockRestore();
    }
  });

  it("a failing tab shows its boundary, and another tab shows normally", () => {
    installSettingsTab({ id: "lists", icon: Bug, label: () => "Broken", hint: () => "", Content: Broken });
    render(<SettingsDialog />);
    act(() => useUiStore.getState().openSettings("lists"));
    expect(screen.getByRole("alert").textContent).toMatch(/This tab/);
    fireEvent.click(tabList().getByRole("button", { name: "Contacts" }));
    expect(screen.queryByText(/This tab/)).toBeNull();
    settingsTabs.splice(settingsTabs.findIndex((t) => t.id === "lists"), 1);
  });
});

describe("narrow settings", () => {
  beforeEach(() => setNarrow(true));

  it("opens on the list unless asked for a tab, and All sections goes back to it", () => {
    render(<SettingsDialog />);
    act(() => useUiStore.getState().openSettings());
    expect(screen.getByText("Address book, phone, CardDAV")).toBeTruthy();
    expect(document.querySelector("[data-tab]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Contacts/ }));
    expect(document.querySelector("[data-tab='contacts']")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "All sections" }));
    expect(document.querySelector("[data-tab]")).toBeNull();
    expect(useUiStore.getState().settingsOpen).toBe(true);
  });

  it("opened for a tab shows its content directly", () => {
    render(<SettingsDialog />);
    act(() => useUiStore.getState().openSettings("contacts"));
    expect(document.querySelector("[data-tab='contacts']")).not.toBeNull();
  });
});
