import { describe, expect, it } from "vitest";
import { isCertificateFailure, isMissingCommand } from "./failures";

describe("failure texts", () => {
  it.each([
    ["Command startup_status not found", true],
    [new Error("Command startup_status not found"), true],
    ["Command get_accounts not found", false],
    ["database: account not found", false],
    ["Unknown command startup_status", false],
    ["database: busy", false],
  ])("missing command %s", (reason, expected) => expect(isMissingCommand(reason, "startup_status")).toBe(expected));
});

describe("certificate failures", () => {
  it.each([
    ["IMAP: TLS: certificate verify failed: self-signed certificate", true],
    ["SMTP: TLS : échec de la vérification du certificat", true],
    ["IMAP: TLS: Zertifikatsprüfung fehlgeschlagen", true],
    ["The certificate of the outgoing server 127.0.0.1:2525 has changed.", true],
    ["IMAP: TLS: hostname mismatch", true],
    ["IMAP: io: tlsv13 alert certificate required (SSL routines)", false],
    ["SMTP: TLS: sslv3 alert bad certificate", false],
    ["IMAP: no response: [AUTHENTICATIONFAILED] Authentication failed.", false],
  ])("%s", (text, expected) => expect(isCertificateFailure(text)).toBe(expected));
});
