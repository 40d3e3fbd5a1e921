// The page's crash-report client: started once, only after the user agreed, and
// sending only while the answer is still "yes". The client library is loaded then, not
// with the page: most starts never need it.
import { scrubEvent } from "./scrub";

const RELEASE = "velta-mails@0.2.3";

let started = false;
let consented = false;
// The stored choice as last asked or made: true, false, null (never answered), undefined (not known here).
let choice: boolean | null | undefined;
let capture: ((error: unknown) => void) | null = null;
// Errors caught while the library is still loading; sent once it runs.
const waiting: unknown[] = [];
const MAX_WAITING = 10;

/** The endpoint comes from the build's configuration; no key lives in the repository. */
function configuredDsn(): string {
  return (import.meta.env.VITE_CORVANE_CRASH_DSN as string | undefined)?.trim() ?? "";
}

/** The host the reports go to, as the settings name it; null when this build has none. */
export function crashReportHost(dsn: string = configuredDsn()): string | null {
  try {
    return new URL(dsn).hostname || null;
  } catch {
    return null;
  }
}

export function setCrashConsent(yes: boolean) {
  consented = yes;
  choice = yes;
  if (yes) startCrashReports();
}

/** Keeps the stored choice the page asked for at start, so the question's banner needs no second ask. */
export function noteCrashChoice(answer: unknown) {
  choice = answer === true || answer === false ? answer : null;
}

export function knownCrashChoice(): boolean | null | undefined {
  return choice;
}

/** Forgets what is known of the choice (tests; a page that starts over). */
export function forgetCrashChoice() {
  choice = undefined;
}

export function startCrashReports(dsn: string = configuredDsn()): boolean {
  if (started || !consented || !dsn) return started;
  started = true;
  void import("@sentry/browser").then((sentry) => {
    sentry.init({
      dsn,
      release: RELEASE,
      environment: "production",
      sendDefaultPii: false,
      maxBreadcrumbs: 0,
      tracesSampleRate: 0,
      defaultIntegrations: false,
      integrations: [
        sentry.globalHandlersIntegration({ onerror: true, onunhandledrejection: true }),
        sentry.linkedErrorsIntegration({ key: "cause", limit: 5 }),
        sentry.dedupeIntegration(),
      ],
      beforeSend: (event) => scrubEvent(event, consented),
    });
    capture = (error) => void sentry.captureException(error);
    for (const error of waiting.splice(0)) capture(error);
  });
  return true;
}

/** Errors caught by an error boundary; dropped unless the client runs with consent. */
export function reportError(error: unknown) {
  if (!started || !consented) return;
  if (capture) capture(error);
  else if (waiting.length < MAX_WAITING) waiting.push(error);
}
