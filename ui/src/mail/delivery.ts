// Delivery reports and read receipts of sent messages, summed up for badges.
import { format } from "date-fns";
import { dateLocale } from "../i18n/format";
import { currentTexts } from "../i18n/texts";

export interface ReadEntry {
  recipient: string;
  at: number;
  disposition?: string | null;
}

export interface DeliveryEntry {
  recipient: string;
  action: "failed" | "delayed" | "delivered" | "expanded" | "relayed" | string;
  status?: string | null;
  at?: number | null;
}

export interface ReceiptStatus {
  messageId: string;
  recipients: string[];
  requested: boolean;
  reads: ReadEntry[];
  deliveries: DeliveryEntry[];
}

export type DeliveryReason =
  | "unknownAddress"
  | "unknownDomain"
  | "badAddress"
  | "mailboxFull"
  | "mailboxDisabled"
  | "tooBig"
  | "refused"
  | "unauthenticated"
  | "unreachable"
  | "temporary"
  | "failed";

/** The reason of an enhanced status code (class.subject.detail); the subject decides first. */
export function deliveryReason(status: string | null | undefined): DeliveryReason {
  const [klass, subject, detail] = (status ?? "").trim().split(".").map((n) => Number(n));
  if (subject === 1 && detail === 1) return "unknownAddress";
  if (subject === 1 && (detail === 2 || detail === 10)) return "unknownDomain";
  if (subject === 1 && detail === 3) return "badAddress";
  if (subject === 2 && detail === 2) return "mailboxFull";
  if (subject === 2 && detail === 1) return "mailboxDisabled";
  if (subject === 2 && detail === 3) return "tooBig";
  if (subject === 3 && detail === 4) return "tooBig";
  if (subject === 4) return "unreachable";
  if (subject === 7) return detail >= 20 && detail <= 27 ? "unauthenticated" : "refused";
  if (klass === 4) return "temporary";
  return "failed";
}

export type BadgeTone = "read" | "deleted" | "waiting" | "failed" | "delayed" | "delivered" | "relayed";

export interface Summary {
  label: string;
  tone: BadgeTone;
  detail: string[];
  /** Recipients that were not delivered (for the resend button). */
  failed: string[];
}

/** Day, short month, hour and minute in the UI language. */
export function receiptTime(seconds: number | null | undefined): string {
  if (!seconds) return "";
  return format(new Date(seconds * 1000), "d MMM, HH:mm", { locale: dateLocale() });
}

export function readSummary(status: ReceiptStatus | null | undefined): Summary | null {
  if (!status) return null;
  const t = currentTexts().lib.receipts;
  const reads = status.reads.filter((r) => r.disposition !== "deleted");
  if (reads.length > 0) {
    const label = status.recipients.length > 1 ? t.readCount(reads.length, status.recipients.length) : t.read;
    return { label, tone: "read", detail: reads.map((r) => t.readBy(r.recipient, receiptTime(r.at))), failed: [] };
  }
  const deleted = status.reads.filter((r) => r.disposition === "deleted");
  if (deleted.length > 0)
    return { label: t.deleted, tone: "deleted", detail: deleted.map((r) => t.deletedBy(r.recipient, receiptTime(r.at))), failed: [] };
  if (status.requested) return { label: t.requested, tone: "waiting", detail: [t.requestedDetail], failed: [] };
  return null;
}

export function deliverySummary(deliveries: DeliveryEntry[] | null | undefined): Summary | null {
  if (!deliveries || deliveries.length === 0) return null;
  const t = currentTexts().lib.delivery;
  const detail = deliveries.map((d) => {
    const reason = t.reasons[deliveryReason(d.status)];
    if (d.action === "failed") return t.line(d.recipient, reason);
    if (d.action === "delayed") return t.line(d.recipient, t.retrying(reason));
    if (d.action === "relayed") return t.relayedTo(d.recipient, receiptTime(d.at));
    return t.deliveredTo(d.recipient, receiptTime(d.at));
  });
  const failed = deliveries.filter((d) => d.action === "failed").map((d) => d.recipient);
  if (failed.length > 0)
    return { label: failed.length === 1 ? t.failedTo(failed[0]) : t.failedCount(failed.length), tone: "failed", detail, failed };
  const has = (a: string) => deliveries.some((d) => d.action === a);
  if (has("delayed")) return { label: t.delayed, tone: "delayed", detail, failed };
  if (has("delivered") || has("expanded")) return { label: t.delivered, tone: "delivered", detail, failed };
  if (has("relayed")) return { label: t.relayed, tone: "relayed", detail, failed };
  return null;
}
