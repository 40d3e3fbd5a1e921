import { describe, expect, it } from "vitest";
import type { ErrorEvent } from "@sentry/browser";
import { exceptionCategory, exceptionType, scrubEvent, scrubText } from "./scrub";

describe("crash-report scrubbing", () => {
  it.each([
    ["IMAP: NO [AUTHENTICATIONFAILED] for bob@example.org", "error:imap"],
    ["  database: disk I/O error", "error:db"],
    ["I/O: permission denied /home/bob", "error:io"],
    ["secret store: locked", "error:secret"],
    ["not found: account 42", "error:not_found"],
    ["Non-Error promise rejection captured with value: TLS: bad certificate", "error:tls"],
    ["Non-Error promise rejection captured with keys: code, message", "rejection"],
    ["Cannot read properties of undefined (reading 'uid')", "error"],
    [undefined, "error"],
  ])("value %s becomes %s", (value, expected) => expect(exceptionCategory(value)).toBe(expected));

  it.each([
    ["TypeError", "TypeError"],
    ["velta.mail:Err_2", "velta.mail:Err_2"],
    ["bob@example.org", "Error"],
    ["9Lives", "Error"],
    ["A".repeat(65), "Error"],
    [undefined, "Error"],
  ])("type %s is kept as %s", (type, expected) => expect(exceptionType(type)).toBe(expected));

  it.each([
    ["file:///home/alice/app.js", "file:///home/[user]/app.js"],
    ["C:\\Users\\Bob\\AppData\\x.js", "C:\\Users\\[user]\\AppData\\x.js"],
    ["/USERS/carol/x", "/USERS/[user]/x"],
    ["http://x/a.b+c@mail.example.co.uk/app.js", "http://x/[email]/app.js"],
  ])("text %s", (text, expected) => expect(scrubText(text)).toBe(expected));

  const event = (): ErrorEvent => ({
    type: undefined,
    event_id: "e1",
    message: "bob@example.org",
    user: { email: "bob@example.org" },
    request: { url: "http://x" },
    server_name: "host",
    extra: { a: 1 },
    tags: { t: "1" },
    transaction: "tx",
    breadcrumbs: [{ message: "clicked" }],
    contexts: { os: { name: "Linux" }, browser: { name: "WebKit" }, device: { model: "x" }, culture: { locale: "fr" } },
    exception: {
      values: [
        {
          type: "Error",
          value: "SMTP: 550 rejected for bob@example.org",
          mechanism: { type: "onunhandledrejection", handled: false, data: { x: "1" } },
          stacktrace: {
            frames: [
              { filename: "/home/bob/bob@example.org/index.js", function: "send", lineno: 3, colno: 4, in_app: true, vars: { pw: "x" }, context_line: "secret" },
            ],
          },
        },
      ],
    },
  });

  it("drops everything without consent", () => {
    expect(scrubEvent(event(), false)).toBeNull();
  });

  it("keeps only categories, safe contexts and bare frames", () => {
    const out = scrubEvent(event(), true)!;
    for (const k of ["message", "user", "request", "server_name", "extra", "tags", "transaction"])
      expect(out, k).not.toHaveProperty(k);
    expect(out.breadcrumbs).toEqual([]);
    expect(Object.keys(out.contexts ?? {})).toEqual(["os", "browser"]);
    expect(out.exception?.values?.[0]).toStrictEqual({
      type: "Error",
      value: "error:smtp",
      mechanism: { type: "onunhandledrejection", handled: false },
      stacktrace: {
        frames: [{ filename: "/home/[user]/[email]/index.js", function: "send", lineno: 3, colno: 4, in_app: true }],
      },
    });
  });
});
