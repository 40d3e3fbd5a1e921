// The page's crash-report client: started once, only after the user agreed, and
// sending only while the answer is still "yes".
import {
  captureException,
  dedupeIntegration,
  globalHandlersIntegration,
  init,
  linkedErrorsIntegration,
} from "@sentry/browser";
import { scrubEvent } from "./scrub";

const RELEASE = "velta-mails@0.2.3";

let started = false;
let consented = false;

/** The endpoint comes from the build's configuration; no key lives in the repository. */
function configuredDsn(): string {
  return (import.meta.env.VITE_CORVANE_CRASH_DSN as string | undefined)?.trim() ?? "";
}

/** The host the reports go to, as the settings name it. */
export function crashReportHost(dsn: string = configuredDsn()): string {
  try {
    return new URL(dsn).hostname || "—";
  } catch {
    return "—";
  }
}

export function setCrashConsent(yes: boolean) {
  consented = yes;
  if (yes) startCrashReports();
}

export function startCrashReports(dsn: string = configuredDsn()): boolean {
  if (started || !consented || !dsn) return started;
  started = true;
  init({
    dsn,
    release: RELEASE,
    environment: "production",
    sendDefaultPii: false,
    maxBreadcrumbs: 0,
    tracesSampleRate: 0,
    defaultIntegrations: false,
    integrations: [
      globalHandlersIntegration({ onerror: true, onunhandledrejection: true }),
      linkedErrorsIntegration({ key: "cause", limit: 5 }),
      dedupeIntegration(),
    ],
    beforeSend: (event) => scrubEvent(event, consented),
  });
  return true;
}

/** Errors caught by an error boundary; dropped unless the client runs with consent. */
export function reportError(error: unknown) {
  if (started && consented) captureException(error);
}
