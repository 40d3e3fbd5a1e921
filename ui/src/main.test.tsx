import { describe, expect, it, vi } from "vitest";
import { waitFor } from "@testing-library/react";
import { installFakeShell } from "./testing/fakeShell";

describe("the page's first script", () => {
  it("runs before any dictionary is there, loads the interface language's alone for the first render", async () => {
    // A fresh set of modules: nothing the test set-up loaded is known to them.
    vi.resetModules();
    localStorage.setItem("corvane.language", "de");
    document.body.innerHTML = '<div id="root"></div>';
    const shell = installFakeShell()
      .on("startup_status", { ready: false, phase: "opening", progress: null, error: null, keyError: false, warning: null });
    await import("./main");
    const texts = await import("./i18n/texts");
    await waitFor(() => expect(document.querySelector("[role=status] p")?.textContent).toBeTruthy());
    expect(texts.loadedTexts("de")).not.toBeNull();
    expect(texts.loadedTexts("en")).toBeNull();
    expect(texts.loadedTexts("fr")).toBeNull();
    expect(document.querySelector("[role=status] p")!.textContent).toBe(texts.loadedTexts("de")!.startup.preparing);
    expect(shell.callsOf("startup_status").length).toBeGreaterThan(0);
    // The preferences made before the dictionary arrived have its default quick replies.
    const { usePrefsStore } = await import("./stores/prefs");
    expect(usePrefsStore.getState().quickReplies).toEqual(texts.loadedTexts("de")!.lib.settings.quickReplies);
  });
});
