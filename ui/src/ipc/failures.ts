// Meaning read out of back-end failure texts; these wordings are part of the contract.

/** The text of a rejection: for a back-end failure, the error text itself. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * The shell's own answer for a command it does not have, "Command <name> not found", whole:
 * a command's failure that happens to say "not found" is not it.
 */
export function isMissingCommand(reason: unknown, command: string): boolean {
  return errorText(reason) === `Command ${command} not found`;
}

const CERTIFICATE_WORDS = ["certificate", "hostname mismatch", "certificat", "zertifikat"];

/**
 * A refused server certificate, by the failure's words in English, French or German. A TLS
 * alert is the server's verdict on the client's own certificate, never its own refused.
 */
export function isCertificateFailure(reason: unknown): boolean {
  const t = errorText(reason).toLowerCase();
  if (/\balert\b[^:;,()]*certificate/.test(t)) return false;
  return CERTIFICATE_WORDS.some((w) => t.includes(w));
}
