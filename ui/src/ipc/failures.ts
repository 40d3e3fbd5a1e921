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
