import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { textsFor } from "../i18n/texts";
import { useLanguageStore } from "../i18n/store";
import { afterFirstScreen, firstScreenShown, forgetFirstScreen } from "../app/firstScreen";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { AptBanner } from "./AptBanner";
import { progressView } from "./ProgressDisplay";
import { UpdateBanner } from "./UpdateBanner";
import { PROGRESS_EVENT, type UpdateOffer } from "./updateTypes";

const offer = (o: Partial<UpdateOffer> = {}): UpdateOffer => ({
  version: "0.3.0",
  currentVersion: "0.2.3",
  notes: null,
  mandatory: false,
  minVersion: null,
  downloadSize: 1_500_000,
  delta: false,
  alreadyInstalled: false,
  ...o,
});

let shell: FakeShell;
beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  shell = installFakeShell();
  // The banners ask once the first screen is painted: here it already is.
  forgetFirstScreen();
  firstScreenShown();
});

describe("progress display", () => {
  const t = textsFor("en");
  it.each([
    [null, "Preparing…", null],
    [{ etape: "telechargement", source: "patch", recu: 50, total: 200 }, "Downloading changes — 1 KB of 1 KB", 25],
    [{ etape: "telechargement", source: "complet", recu: 2_500_000 }, "Downloading… 2.5 MB", null],
    [{ etape: "telechargement", recu: 300, total: 100 }, "Downloading — 1 KB of 1 KB", 100],
    [{ etape: "verification", recu: 0 }, "Verifying signature…", 100],
    [{ etape: "redemarrage", recu: 0 }, "Restarting Corvane…", 100],
  ] as const)("%j", (p, text, percent) => {
    expect(progressView(p as never, t)).toEqual({ text, percent });
  });
});

describe("the banners' first asks", () => {
  const apt = { applicable: true, configured: false, dismissed: false, suite: "stable", configuredSuite: null, repository: "https://u/apt" };
  it.each([
    ["repository", () => <AptBanner />, "plugin:zav|apt_status", apt],
    ["update", () => <UpdateBanner />, "plugin:zav|check", offer()],
  ] as const)("the %s banner asks only once the first screen has been painted", async (_name, banner, cmd, answer) => {
    forgetFirstScreen();
    shell.on(cmd, answer);
    render(banner());
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(shell.callsOf(cmd)).toHaveLength(0);
    firstScreenShown();
    await act(() => afterFirstScreen());
    await waitFor(() => expect(shell.callsOf(cmd)).toHaveLength(1));
  });
});

describe("update banner", () => {
  it("offers the release with its size, and Later hides it until the next answer", async () => {
    shell.on("plugin:zav|check", offer());
    render(<UpdateBanner />);
    const banner = await screen.findByRole("region", { name: "Updates" });
    expect(banner.textContent).toContain("Corvane 0.3.0 is available (1.5 MB).");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("region", { name: "Updates" })).toBeNull();
  });

  it("says a release apt already installed needs a restart", async () => {
    shell.on("plugin:zav|check", offer({ alreadyInstalled: true, downloadSize: 0 }));
    render(<UpdateBanner />);
    expect((await screen.findByRole("region", { name: "Updates" })).textContent).toContain("Corvane 0.3.0 is installed: restart to use it.");
    expect(screen.getByRole("button", { name: "Restart" })).toBeTruthy();
  });

  it("installs a mandatory release by itself behind a dialog, with its progress, and offers a retry after a failure", async () => {
    let installs = 0;
    shell
      .on("plugin:zav|check", offer({ mandatory: true }))
      .on("plugin:zav|install", () => {
        installs += 1;
        throw "statut HTTP 404";
      });
    render(<UpdateBanner />);
    const dialog = await screen.findByRole("alertdialog", { name: "Update required" });
    expect(dialog.textContent).toContain("This version of Corvane (0.2.3) is no longer supported. Version 0.3.0 is being installed (1.5 MB), then Corvane will restart.");
    expect(await screen.findByText("Failed: statut HTTP 404")).toBeTruthy();
    expect(installs).toBe(1);
    expect(shell.listeners(PROGRESS_EVENT)).toBe(0);

    let finish: (v: unknown) => void = () => undefined;
    shell.on("plugin:zav|install", () => new Promise((resolve) => (finish = resolve))).on("plugin:zav|restart", null);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(shell.listeners(PROGRESS_EVENT)).toBe(1));
    act(() => shell.emit(PROGRESS_EVENT, { etape: "telechargement", recu: 750_000, total: 1_500_000 }));
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    await act(async () => finish("complet"));
    await waitFor(() => expect(shell.callsOf("plugin:zav|restart")).toHaveLength(1));
  });

  it("counts a failed check as no offer", async () => {
    shell.on("plugin:zav|check", () => {
      throw "réseau : connection refused";
    });
    const { container } = render(<UpdateBanner />);
    await waitFor(() => expect(shell.callsOf("plugin:zav|check")).toHaveLength(1));
    expect(container.textContent).toBe("");
  });
});

describe("repository banner", () => {
  const status = { applicable: true, configured: false, dismissed: false, suite: "stable", configuredSuite: null, repository: "https://u/apt" };
  it("proposes the repository; a refused authorisation reads as cancelled; never again is remembered", async () => {
    shell.on("plugin:zav|apt_status", status).on("plugin:zav|apt_enable", () => {
      throw "dépôt APT : autorisation refusée";
    }).on("plugin:zav|apt_dismiss", null);
    render(<AptBanner />);
    expect((await screen.findByRole("region", { name: "APT repository" })).textContent).toContain("sudo apt upgrade");
    fireEvent.click(screen.getByRole("button", { name: "Add the repository" }));
    expect(await screen.findByText("Cancelled.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Don't ask again" }));
    expect(shell.callsOf("plugin:zav|apt_dismiss")).toHaveLength(1);
    expect(screen.queryByRole("region", { name: "APT repository" })).toBeNull();
  });

  it.each([
    ["configured", { ...status, configured: true }],
    ["dismissed", { ...status, dismissed: true }],
    ["not applicable", { ...status, applicable: false }],
  ])("stays hidden when %s", async (_name, s) => {
    shell.on("plugin:zav|apt_status", s);
    const { container } = render(<AptBanner />);
    await waitFor(() => expect(shell.callsOf("plugin:zav|apt_status")).toHaveLength(1));
    expect(container.textContent).toBe("");
  });
});
