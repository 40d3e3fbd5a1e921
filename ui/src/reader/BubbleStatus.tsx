// Under the user's own message in a conversation: delivery and read status, who read it,
// and the way to resend to refused recipients.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { deliverySummary, readSummary, receiptTime } from "../mail/delivery";
import { SummaryBadge } from "../mail/ReceiptBadges";
import { receiptKey, useReceiptStore } from "../stores/receipts";
import { useUiStore } from "../stores/ui";
import { resendSeed, type ReaderMessage } from "./composeSeeds";
import type { ThreadRow } from "./conversationModel";

export function BubbleStatus({ accountId, row, rows }: { accountId: string; row: ThreadRow; rows: ThreadRow[] }) {
  const t = useTexts();
  const status = useReceiptStore((s) => s.byAccount[accountId]?.[receiptKey(row.messageId)]);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  if (!status) return null;
  const delivery = deliverySummary(status.deliveries);
  const read = readSummary(status);
  const nameOf = (addr: string) => rows.find((r) => (r.fromAddr ?? "").toLowerCase() === addr.toLowerCase())?.fromName?.trim() || addr;
  const refused = delivery?.failed ?? [];

  const resend = async () => {
    setBusy(true);
    setFailed(false);
    try {
      const m = (await api.fetchEmail(accountId, row.folder, row.uid)) as ReaderMessage;
      useUiStore.getState().openComposer(resendSeed(m, refused, { accountId, folder: row.folder }) as never);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="mt-1 flex flex-col items-end gap-0.5 text-[11px]">
      <div className="flex gap-1">
        {delivery && <SummaryBadge summary={delivery} />}
        {read && <SummaryBadge summary={read} />}
      </div>
      {status.reads.map((r, i) => (
        <span key={i} className="text-[color:var(--text-secondary)]">
          {r.disposition === "deleted" ? t.lib.receipts.deletedBy(nameOf(r.recipient), receiptTime(r.at)) : t.lib.receipts.readBy(nameOf(r.recipient), receiptTime(r.at))}
        </span>
      ))}
      {refused.length > 0 && (
        <span className="flex items-center gap-2">
          <button type="button" className="btn-ghost text-[12px]" disabled={busy} onClick={() => void resend()}>
            {busy && <Loader2 size={12} className="animate-spin" aria-hidden />}
            {t.lib.delivery.resend}
          </button>
          {failed && <span role="alert">{t.mail.bubbles.loadFailed}</span>}
        </span>
      )}
    </div>
  );
}
