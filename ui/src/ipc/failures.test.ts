import { describe, expect, it } from "vitest";
import { isAuthFailure, isMissingCommand, partialBccMessage } from "./failures";

describe("failure texts", () => {
  it.each([
    ["IMAP: no response: [AUTHENTICATIONFAILED] Invalid", true],
    ["SMTP: permanent error (535): 5.7.8 authentication failed", true],
    ["Invalid credentials (Failure)", true],
    [new Error("LOGIN FAILED"), true],
    ["POP3: PASS refused: [AUTH] bad password", true],
    ["keyring: No matching entry found in secure storage", true],
    ["IMAP: no response: Anmeldung fehlgeschlagen", false],
  ])("refused sign-in in %s: %s", (reason, expected) => expect(isAuthFailure(reason)).toBe(expected));

  it("reads the notice after the partial Bcc marker", () => {
    expect(partialBccMessage("partial_bcc: Sent, but not to x@y.org (Bcc)")).toBe("Sent, but not to x@y.org (Bcc)");
    expect(partialBccMessage("SMTP: refused")).toBeNull();
  });

  it.each([
    ["Command startup_status not found", true],
    [new Error("Command startup_status not found"), true],
    ["Unknown command startup_status", true],
    ["database: busy", false],
  ])("missing command %s", (reason, expected) => expect(isMissingCommand(reason)).toBe(expected));
});
