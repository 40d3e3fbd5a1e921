// Answers a sender's read-receipt request, with a few seconds to take the answer back.
import { useState } from "react";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { delayedActionWithUndo } from "../mail/delayedAction";
import { useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import type { PlaceProps } from "./places";

export function ReadReceiptPrompt({ message, accountId, folder }: PlaceProps) {
  const q = useTexts().mail.quick;
  const on = usePrefsStore((s) => s.readReceiptPrompt);
  const me = (useAccountStore((s) => s.accounts.find((a) => a.id === accountId)?.email) ?? "").trim().toLowerCase();
  const key = `${accountId}\0${folder}\0${message.uid}`;
  // Answered in this view, by account, folder and uid: coming back to the message keeps it answered.
  const [answered, setAnswered] = useState<ReadonlySet<string>>(new Set());
  const receiptTo = ((message.receiptTo as string | null | undefined) ?? "").trim();
  const sender = ((message.from as { addr?: string | null } | null | undefined)?.addr ?? "").trim();
  if (!on || !receiptTo || message.mdnSent || sender.toLowerCase() === me || answered.has(key)) return null;

  const hide = () => setAnswered((a) => new Set(a).add(key));
  const back = () =>
    setAnswered((a) => {
      const next = new Set(a);
      next.delete(key);
      return next;
    });
  const send = () => {
    hide();
    delayedActionWithUndo({
      pending: q.receiptSending,
      done: q.receiptSent,
      failed: q.receiptFailed,
      run: () => api.answerReadReceipt(accountId, folder, message.uid, true),
      onAbort: back,
    });
  };
  const ignore = () => {
    hide();
    void api.answerReadReceipt(accountId, folder, message.uid, false).catch(() => undefined);
  };
  return (
    <section aria-label={q.receiptRegion} className="mt-3 flex flex-wrap items-center gap-2 rounded-lg border border-[color:var(--border)] px-3 py-2 text-[13px]">
      <p className="flex-1">
        {q.receiptAsked}
        {receiptTo.toLowerCase() !== sender.toLowerCase() && (
          <>
            {q.receiptSendTo}
            <b>{receiptTo}</b>
          </>
        )}
        {q.receiptEnd}
      </p>
      <button type="button" className="btn-soft" onClick={send}>
        {q.sendReceipt}
      </button>
      <button type="button" className="btn-ghost" onClick={ignore}>
        {q.ignore}
      </button>
    </section>
  );
}
