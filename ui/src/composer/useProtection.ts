// The protection verdict while recipients are typed, and the decision at send time, for
// replies to mail that arrived encrypted.
import { useEffect, useState } from "react";
import { currentTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { confirm } from "../lib/confirm";
import type { Scheme } from "./message";
import { coverageRecipients, verdictOf, type Coverage, type Verdict } from "./protection";
import { recipientItems } from "./recipients";

export const VERDICT_DELAY_MS = 250;

async function coverageOf(accountId: string, recipients: string[]): Promise<Coverage | null> {
  try {
    const c = await api.encryptionCoverage(accountId, recipients);
    return c && typeof c === "object" ? (c as Coverage) : null;
  } catch {
    return null;
  }
}

/** The verdict for the recipient texts; null when the message needs no protection. */
export function useVerdict(accountId: string, encrypted: Scheme | null | undefined, texts: string[], active = true): Verdict | null {
  const recipients = coverageRecipients(texts);
  const key = recipients.join("\n");
  const [state, setState] = useState<{ key: string; coverage: Coverage | null } | null>(null);
  useEffect(() => {
    if (!encrypted || !active) return;
    let live = true;
    const timer = setTimeout(() => {
      void coverageOf(accountId, recipients).then((coverage) => live && setState({ key, coverage }));
    }, VERDICT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, encrypted, key, active]);
  if (!encrypted) return null;
  const coverage = state && state.key === key ? state.coverage : undefined;
  return verdictOf(coverage, recipients.length);
}

export type ConfirmVariant = "kept" | "removed" | "none";

/**
 * Whether to send and with which scheme: a fresh coverage lookup decides; a reply that
 * cannot be encrypted goes out in the clear only after the user agreed.
 */
export async function protectionDecision(
  accountId: string,
  encrypted: Scheme | null | undefined,
  texts: string[],
  variant: ConfirmVariant,
): Promise<{ go: boolean; scheme?: Scheme }> {
  if (!encrypted) return { go: true };
  const typed = texts.flatMap(recipientItems);
  const coverage = await coverageOf(accountId, typed);
  const verdict = verdictOf(coverage, coverageRecipients(texts).length);
  if (verdict.kind === "encrypt") return { go: true, scheme: verdict.scheme };
  const t = currentTexts().security.reply;
  const missing = verdict.kind === "warn" ? verdict.missing.join(", ") : "";
  const body = variant === "removed" ? t.confirmBodyNoQuote(missing) : variant === "none" ? t.confirmBodyReply(missing) : t.confirmBody(missing);
  const ok = await confirm(body, { title: t.confirmTitle, kind: "warning", okLabel: t.sendClear, cancelLabel: t.cancel });
  return { go: ok };
}
