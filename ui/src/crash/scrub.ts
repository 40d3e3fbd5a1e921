// What leaves the page in a crash report: categories instead of error texts, no
// personal data, file paths without user names or addresses.
import type { ErrorEvent, Exception, StackFrame } from "@sentry/browser";

const REJECTION_PREFIX = /^Non-Error promise rejection captured with (?:value|keys): /;

const KIND_CATEGORIES: [string, string][] = [
  ["I/O:", "error:io"],
  ["database:", "error:db"],
  ["keyring:", "error:keyring"],
  ["secret store:", "error:secret"],
  ["IMAP:", "error:imap"],
  ["SMTP:", "error:smtp"],
  ["POP3:", "error:pop3"],
  ["TLS:", "error:tls"],
  ["parse:", "error:parse"],
  ["not found:", "error:not_found"],
  ["invalid:", "error:invalid"],
];

export function exceptionCategory(value: string | undefined): string {
  let v = (value ?? "").trimStart();
  const rejection = REJECTION_PREFIX.test(v);
  if (rejection) v = v.replace(REJECTION_PREFIX, "");
  for (const [prefix, category] of KIND_CATEGORIES) if (v.startsWith(prefix)) return category;
  return rejection ? "rejection" : "error";
}

const TYPE_OK = /^[A-Za-z_][A-Za-z0-9_:.]*$/;

export function exceptionType(type: string | undefined): string {
  return type && type.length <= 64 && TYPE_OK.test(type) ? type : "Error";
}

const EMAIL = /[A-Za-z0-9._%+-]+@(?:[A-Za-z0-9-]+\.)+[A-Za-z0-9-]+/g;
const USER_DIR = /(\/home\/|\/Users\/|\\Users\\)[^/\\]+/gi;

export function scrubText(text: string): string {
  return text.replace(EMAIL, "[email]").replace(USER_DIR, "$1[user]");
}

const FRAME_KEYS = ["filename", "abs_path", "function", "module", "lineno", "colno", "in_app"] as const;

function scrubFrame(frame: StackFrame): StackFrame {
  const out: Record<string, unknown> = {};
  for (const k of FRAME_KEYS) {
    const v = frame[k];
    if (v === undefined) continue;
    out[k] = typeof v === "string" ? scrubText(v) : v;
  }
  return out as StackFrame;
}

function scrubException(ex: Exception): Exception {
  const out: Exception = { type: exceptionType(ex.type), value: exceptionCategory(ex.value) };
  if (ex.mechanism) {
    const m: Exception["mechanism"] = { type: ex.mechanism.type };
    if (ex.mechanism.handled !== undefined) m.handled = ex.mechanism.handled;
    out.mechanism = m;
  }
  if (ex.stacktrace?.frames) out.stacktrace = { frames: ex.stacktrace.frames.map(scrubFrame) };
  return out;
}

const KEPT_CONTEXTS = ["os", "browser", "runtime"] as const;

/** The filter every event passes; null drops it (no consent). */
export function scrubEvent(event: ErrorEvent, consented: boolean): ErrorEvent | null {
  if (!consented) return null;
  const e: ErrorEvent = { ...event };
  delete e.user;
  delete e.request;
  delete e.server_name;
  delete e.extra;
  delete e.message;
  delete e.logentry;
  delete e.tags;
  delete e.transaction;
  e.breadcrumbs = [];
  if (event.contexts) {
    const contexts: NonNullable<ErrorEvent["contexts"]> = {};
    for (const k of KEPT_CONTEXTS) if (event.contexts[k]) contexts[k] = event.contexts[k];
    e.contexts = contexts;
  }
  if (event.exception?.values) e.exception = { values: event.exception.values.map(scrubException) };
  return e;
}
