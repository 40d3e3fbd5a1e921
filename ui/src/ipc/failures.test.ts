import { describe, expect, it } from "vitest";
import { isAuthFailure, isCertificateFailure, isMissingCommand, partialBccMessage } from "./failures";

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

  // A server's alert about the client's certificate names a certificate but refused none of
  // the server's: no offer to accept one.
  it.each([
    ["TLS: certificate verify failed: self-signed certificate", true],
    ["IMAP: TLS: hostname mismatch", true],
    ["TLS: certificat changé pour h.test:993 : nouvelle empreinte sha256:bb", true],
    ["TLS: Zertifikat geändert für h.test:993", true],
    ["SMTP: TLS : échec de la vérification du certificat", true],
    ["IMAP: TLS: Zertifikatsprüfung fehlgeschlagen", true],
    ["The certificate of the outgoing server 127.0.0.1:2525 has changed.", true],
    ["IMAP: no response: [AUTHENTICATIONFAILED] Authentication failed.", false],
    ["IMAP: io: tlsv13 alert certificate required (SSL routines)", false],
    ["TLS: sslv3 alert bad certificate (SSL routines)", false],
    ["SMTP: network error: sslv3 alert certificate unknown (SSL routines)", false],
    [
      "IMAP: io: tlsv13 alert certificate required (SSL routines) — SMTP: Connection error: certificate verify failed: self-signed certificate",
      true,
    ],
    ["IMAP: connection lost", false],
  ])("server certificate refused in %s: %s", (reason, expected) => expect(isCertificateFailure(reason)).toBe(expected));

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
