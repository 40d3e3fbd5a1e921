// The account panel's rules, apart from its views so that tables test them.

/** The back end's address-not-verified text, in any of its three languages. */
export function isAddressNotVerified(error: string): boolean {
  return ["adresse non vérifiée", "address not verified", "Adresse nicht bestätigt"].some((m) => error.includes(m));
}

/** The seconds of the back end's wait-before-a-new-code text, in any of its languages. */
export function waitSeconds(error: string): number | null {
  const m = /(?:patientez|wait|warten Sie) (\d+) s\b/.exec(error);
  return m ? Number(m[1]) : null;
}

/** The export's proposed file name, dated in UTC. */
export function exportFileName(now: Date): string {
  return `corvane-mes-donnees-${now.toISOString().slice(0, 10)}.json`;
}

/** What is wrong with a new password, checked before anything is sent. */
export function newPasswordProblem(next: string, again: string): "tooShort" | "mismatch" | null {
  if ([...next].length < 8) return "tooShort";
  if (next !== again) return "mismatch";
  return null;
}

/** A code as the sign-in view sends it: every blank removed. */
export function signInCode(typed: string): string {
  return typed.replace(/\s+/g, "");
}
