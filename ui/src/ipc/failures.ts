// Meaning read out of back-end failure texts; these wordings are part of the contract.

/** The text of a rejection: for a back-end failure, the error text itself. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// The servers' and the keyring's words for refused or missing credentials.
const AUTH_MARKERS = [
  "AUTHENTICATIONFAILED",
  "AUTHENTICATION FAILED",
  "INVALID CREDENTIALS",
  "LOGIN FAILED",
  "[AUTH]",
  "NO MATCHING ENTRY",
];

export function isAuthFailure(reason: unknown): boolean {
  const t = errorText(reason).toUpperCase();
  return AUTH_MARKERS.some((m) => t.includes(m));
}

// The English, French and German words of a refused server certificate.
const CERT_MARKERS = ["certificate", "hostname mismatch", "certificat", "zertifikat"];

// A TLS alert the server sent ("tlsv13 alert certificate required", "sslv3 alert bad
// certificate"): the TLS library names every alert this way. An alert about a certificate is
// about the client's, which the server asked for; the server's own was never refused.
const SERVER_ALERT = /\b(?:sslv3|tlsv1\d*) [a-z ]*/g;

/** A refusal of the server's certificate: views then offer to accept it. */
export function isCertificateFailure(reason: unknown): boolean {
  const t = errorText(reason).toLowerCase().replace(SERVER_ALERT, "");
  return CERT_MARKERS.some((m) => t.includes(m));
}

/** Sent, but some Bcc recipients were refused: the notice to show follows the marker. */
export function partialBccMessage(reason: unknown): string | null {
  const t = errorText(reason);
  const at = t.indexOf("partial_bcc: ");
  return at < 0 ? null : t.slice(at + "partial_bcc: ".length);
}

/** A shell that has no start-up gate answers "startup_status" with one of these. */
export function isMissingCommand(reason: unknown): boolean {
  return /not found|unknown command/i.test(errorText(reason));
}
