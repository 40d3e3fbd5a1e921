import type { Dictionary } from "../i18n/texts";

/** The dictionary names of the folder roles. */
export function roleNames(t: Dictionary): Record<string, string> {
  return { ...t.mail.folders };
}
