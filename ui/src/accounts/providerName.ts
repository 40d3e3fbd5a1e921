import type { Account } from "../stores/accounts";

/** The sign-in provider's name as people know it, or the fallback text. */
export function providerName(a: Account, fallback: string): string {
  if (a.provider === "google") return "Google";
  if (a.provider === "microsoft") return "Microsoft";
  return fallback;
}
