// One-click answers under a message: sent after the undo delay when the sender is
// trustworthy, else opened in the composer for review.
import { useRef } from "react";
import { useTexts, currentTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { delayedActionWithUndo } from "../mail/delayedAction";
import type { ReaderMessage } from "../reader/composeSeeds";
import type { PlaceProps } from "../reader/places";
import { quickReplyPlan, type QuickReplyPlan } from "../reader/replyTargets";
import { unreadableEncrypted } from "../reader/security";
import { useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import { useUiStore } from "../stores/ui";
import { bodyWithSignature, signatureBlock, type ComposeSeed, type Scheme } from "./message";
import { protectionDecision } from "./useProtection";

const PILL_MAX = 48;

export function pillText(text: string): string {
  return text.length > PILL_MAX ? `${text.slice(0, PILL_MAX - 2)}…` : text;
}

/** The default signature's text, or null when there is none or it cannot be read. */
export async function defaultSignature(accountId: string): Promise<string | null> {
  try {
    const s = (await api.getDefaultSignature(accountId)) as { body?: string } | null;
    return s?.body ?? null;
  } catch {
    return null;
  }
}

interface Target {
  accountId: string;
  folder: string;
  message: ReaderMessage;
  plan: QuickReplyPlan;
}

const schemeOf = (m: ReaderMessage) => (m.security?.encryption?.scheme ?? null) as Scheme | null;

export function reviewSeed({ accountId, folder, message, plan }: Target, text: string): ComposeSeed {
  return {
    encrypted: schemeOf(message),
    subject: plan.subject,
    to: plan.to.join(", "),
    inReplyTo: message.messageId ?? null,
    references: message.references ?? [],
    body: text,
    caret: text.length,
    origin: { accountId, folder, uid: message.uid, kind: "answered" },
    replyToElsewhere: plan.elsewhere,
  };
}

export function QuickReplies({ message, accountId, folder }: PlaceProps) {
  const t = useTexts().mail.quick;
  const texts = usePrefsStore((s) => s.quickReplies);
  const own = useAccountStore((s) => s.accounts.find((a) => a.id === accountId)?.email ?? "");
  const busy = useRef(false);
  const m = message as unknown as ReaderMessage;
  const plan = quickReplyPlan(m, own);
  // A one-click answer to a mail the person could not read.
  if (!plan || texts.length === 0 || unreadableEncrypted(m)) return null;
  const target: Target = { accountId, folder, message: m, plan };
  const to = plan.to.join(", ");

  const oneClick = async (text: string) => {
    if (busy.current) return;
    busy.current = true;
    const scheme = schemeOf(m);
    const decision = await protectionDecision(accountId, scheme, [to], "none");
    if (!decision.go) {
      busy.current = false;
      return;
    }
    const q = currentTexts().mail.quick;
    delayedActionWithUndo({
      pending: q.replySending(text),
      done: q.replySent,
      failed: q.replyFailed,
      onAbort: () => {
        busy.current = false;
      },
      run: async () => {
        const signature = await defaultSignature(accountId);
        const email = {
          to: plan.to,
          cc: [],
          bcc: [],
          subject: plan.subject,
          bodyText: bodyWithSignature(text, signatureBlock(signature)),
          bodyHtml: null,
          attachments: [],
          inReplyTo: m.messageId ?? null,
          references: m.references ?? [],
        };
        await api.sendEmail(accountId, email, undefined, decision.scheme);
        busy.current = false;
      },
    });
  };

  const choose = (text: string) => {
    if (plan.oneClick) void oneClick(text);
    else useUiStore.getState().openComposer(reviewSeed(target, text) as Record<string, unknown>);
  };

  return (
    <div role="group" aria-label={t.quickReplies} className="mt-4 flex flex-wrap items-center gap-2">
      {texts.map((text) => (
        <button
          key={text}
          type="button"
          className="btn-soft !rounded-full"
          title={plan.oneClick ? t.sendReplyTo(text, to) : t.reviewReply(text, to)}
          onClick={() => choose(text)}
        >
          {pillText(text)}
        </button>
      ))}
      <button type="button" className="btn-ghost" onClick={() => useUiStore.getState().openSettings("mail")}>
        {t.edit}
      </button>
    </div>
  );
}
