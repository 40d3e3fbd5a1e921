import { describe, expect, it, vi } from "vitest";

const sentry = vi.hoisted(() => ({ init: vi.fn(), captureException: vi.fn() }));
vi.mock("@sentry/browser", () => ({
  ...sentry,
  globalHandlersIntegration: () => ({ name: "GlobalHandlers" }),
  linkedErrorsIntegration: () => ({ name: "LinkedErrors" }),
  dedupeIntegration: () => ({ name: "Dedupe" }),
}));

import { reportError, setCrashConsent, startCrashReports } from "./reporter";

describe("crash-report client", () => {
  it("loads its library only once agreed, and sends the errors caught while it loaded", async () => {
    reportError(new Error("before consent"));
    expect(startCrashReports("https://0123456789abcdef0123456789abcdef@crash.example/1")).toBe(false);
    setCrashConsent(true);
    expect(startCrashReports("https://0123456789abcdef0123456789abcdef@crash.example/1")).toBe(true);
    const early = new Error("while loading");
    reportError(early);
    await vi.waitFor(() => expect(sentry.init).toHaveBeenCalledTimes(1));
    expect(sentry.init.mock.calls[0][0]).toMatchObject({ release: "velta-mails@0.2.3", defaultIntegrations: false, maxBreadcrumbs: 0 });
    expect(sentry.captureException.mock.calls.map((c) => c[0])).toEqual([early]);

    // A "no" afterwards stops sending without stopping the client.
    setCrashConsent(false);
    reportError(new Error("after no"));
    expect(sentry.captureException).toHaveBeenCalledTimes(1);
  });
});
