// The conversation measurement: the back end's counts per account, plus the forwards this
// page checks itself with the reader's recogniser, written as a plain report to share.
import type { Dictionary } from "../../i18n/texts";

export const MAX_CHECKED = 1000;
export const MAX_MISSED = 10;

export interface AuditCounts {
  messages: number;
  copies: number;
  kinds: Record<string, number>;
  conversations: number;
  sizes: number[] | Record<string, number>;
  largest: number;
  merges: { total: number; byGmail: number; bySubject: number; byHeaders: number };
  lone: { parentMissing: number; headerless: number };
  receiptLike: number;
  daemonUnrecognized: number;
  forwards: { subjects: number; attached: number; noBody: number; toCheck: number };
  stale: number;
  notResplit: number;
  unthreaded: number;
  samples: Record<string, string[]>;
}

export interface ForwardBody {
  id: string;
  html?: string | null;
  text?: string | null;
}

export interface ForwardCheck {
  checked: number;
  recognized: number;
  missed: string[];
}

/** Checks at most the first 1000 bodies; the rest count as not cached. */
export function checkForwards(bodies: ForwardBody[], recognises: (b: ForwardBody) => boolean): ForwardCheck {
  const out: ForwardCheck = { checked: 0, recognized: 0, missed: [] };
  for (const b of bodies.slice(0, MAX_CHECKED)) {
    out.checked++;
    if (recognises(b)) out.recognized++;
    else if (out.missed.length < MAX_MISSED) out.missed.push(b.id);
  }
  return out;
}

export function serverKind(imapHost: string | null | undefined): string {
  const h = (imapHost ?? "").toLowerCase();
  if (h.includes("gmail") || h.includes("googlemail")) return "Gmail";
  if (["outlook", "office365", "hotmail", "live.com"].some((k) => h.includes(k))) return "Outlook";
  if (["icloud", "me.com", "mac.com"].some((k) => h.includes(k))) return "iCloud";
  if (h.includes("yahoo")) return "Yahoo";
  return "IMAP";
}

const SIZE_LABELS = ["1", "2", "3-5", "6-10", "11-50", "51+"];

function bucket(sizes: AuditCounts["sizes"], i: number): number {
  const v = Array.isArray(sizes) ? sizes[i] : sizes?.[SIZE_LABELS[i]];
  return typeof v === "number" ? v : 0;
}

export interface AccountAudit {
  kind: string;
  report: AuditCounts;
  forwards: ForwardCheck;
}

export function auditReport(accounts: AccountAudit[], when: string, t: Dictionary["mail"]["conversationAudit"]["report"]): string {
  const lines = [t.title(when)];
  accounts.forEach((a, k) => {
    const r = a.report;
    const f = r.forwards;
    const kinds = Object.entries(r.kinds ?? {});
    const sizes = SIZE_LABELS.map((label, i) => `${label}: ${bucket(r.sizes, i)}`).join(", ");
    const notCached = f.noBody + Math.max(0, f.toCheck - a.forwards.checked);
    lines.push(
      "",
      t.account(k + 1, a.kind),
      "  " + t.messages(r.messages, r.copies),
      "  " + t.kinds(kinds.length ? kinds.map(([n, c]) => `${n} ${c}`).join(", ") : "0"),
      "  " + t.conversations(r.conversations, sizes, r.largest),
      "  " + t.merges(r.merges.total, r.merges.byGmail, r.merges.bySubject, r.merges.byHeaders),
      "  " + t.lone(r.lone.parentMissing, r.lone.headerless),
      "  " + t.receiptLike(r.receiptLike),
      "  " + t.daemon(r.daemonUnrecognized),
      "  " + t.forwards(f.subjects, f.attached, a.forwards.recognized, a.forwards.checked, a.forwards.checked - a.forwards.recognized, notCached),
      "  " + t.threads(r.stale, r.notResplit, r.unthreaded),
    );
    const samples: Record<string, string[]> = { ...(r.samples ?? {}) };
    if (a.forwards.missed.length) samples.forwardMissed = a.forwards.missed;
    const keys = Object.keys(samples).filter((key) => samples[key]?.length).sort();
    if (keys.length) {
      lines.push("  " + t.samples);
      for (const key of keys) lines.push(`    ${key}: ${samples[key].join(" ")}`);
    }
  });
  return lines.join("\n");
}
