import { describe, expect, it } from "vitest";
import { isAuthFailure, isAuthorisationRefused, isMissingCommand, partialBccMessage } from "./failures";

describe("failure texts", () => {
  it.each([
    ["IMAP: a1 NO [AUTHENTICATIONFAILED] Invalid", true],
    ["imap: authentication failed", true],
    ["Invalid credentials (Failure)", true],
    ["POP3: -ERR [AUTH] bad password", true],
    ["keyring: No matching entry found", true],
    ["Login failed.", true],
    ["IMAP: connection reset", false],
  ])("auth %s", (text, expected) => expect(isAuthFailure(text)).toBe(expected));

  it.each([
    ["Command startup_status not found", true],
    ["Unknown command startup_status", true],
    ["database: busy", false],
  ])("missing command %s", (text, expected) => expect(isMissingCommand(text)).toBe(expected));

  it("reads an Error's message, the refused prompt and the partial Bcc marker", () => {
    expect(isAuthFailure(new Error("LOGIN FAILED"))).toBe(true);
    expect(isAuthorisationRefused("pkexec : autorisation refusée")).toBe(true);
    expect(partialBccMessage("SMTP: partial_bcc: 1 Bcc recipient refused")).toBe("1 Bcc recipient refused");
    expect(partialBccMessage("SMTP: refused")).toBeNull();
  });
});
