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

/**
 * The shell's own answer for a command it does not have, "Command <name> not found", whole:
 * a command's failure that happens to say "not found" is not it.
 */
export function isMissingCommand(reason: unknown, command: string): boolean {
  return errorText(reason) === `Command ${command} not found`;
}
