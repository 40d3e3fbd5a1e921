import type { ReactNode } from "react";
import { api } from "../ipc/api";
import { App } from "../app/App";
import { ports } from "../app/ports";
import { noteCrashChoice, setCrashConsent } from "../crash/reporter";
import { currentLocale, syncLanguageWith } from "../i18n/store";
import { currentTexts, loadDictionary } from "../i18n/texts";
import { initTheme } from "../stores/theme";
import { toast } from "../stores/toasts";
import { askFirstPage } from "./firstPage";
import { waitForStartup, type StartupStatus } from "./poll";
import { StartupScreen } from "./StartupScreen";

const WARNING_MS = 15000;

/**
 * Page start-up: wait for the back end's gate, then preferences, crash-report consent,
 * the UI language, and the application. A start-up failure stays on screen for good.
 * The first screen's reads start with the gate open, beside those steps.
 */
export async function boot(render: (node: ReactNode) => void): Promise<StartupStatus> {
  initTheme();
  // Loaded beside the gate's first answer; nothing renders before it is there. Its
  // callbacks run in order, so a later status screen never shows before an earlier one.
  const texts = loadDictionary(currentLocale());
  const status = await waitForStartup(
    () => api.startupStatus(),
    (s) => void texts.then(() => render(<StartupScreen status={s} />)),
  );
  await texts;
  if (status.error) return status;
  void askFirstPage();
  if (status.warning)
    toast(currentTexts().startup.backgroundFailed(status.warning), { tone: "error", durationMs: WARNING_MS });
  await ports.syncPrefs().catch(() => undefined);
  try {
    const choice = await api.getDiagnostics();
    noteCrashChoice(choice);
    if (choice === true) setCrashConsent(true);
  } catch {
    // No answer: no crash reports.
  }
  await syncLanguageWith((code) => api.setUiLanguage(code));
  render(<App />);
  return status;
}
