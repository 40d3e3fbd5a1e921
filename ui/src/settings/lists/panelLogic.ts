// What the lists panel computes: mailing jobs kept current from progress
// events, a job's progress, the import summary and its counters.
import { currentTexts } from "../../i18n";
import type { ParsedImport } from "./csv";

export interface MailingJob {
  id: string;
  listId: string;
  subject: string;
  createdAt: number;
  status: "running" | "paused" | "done" | "cancelled" | string;
  sent: number;
  failed: number;
  total: number;
  error?: string | null;
}

/** The list's jobs with `update` in place of its namesake (or added), newest first. */
export function mergeJob(jobs: MailingJob[], update: MailingJob, listId: string): MailingJob[] {
  if (update.listId !== listId) return jobs;
  const rest = jobs.filter((j) => j.id !== update.id);
  return [...rest, update].sort((a, b) => b.createdAt - a.createdAt);
}

export function progressPercent(job: MailingJob): number {
  return job.total > 0 ? Math.round(((job.sent + job.failed) / job.total) * 100) : 0;
}

export function fileSummary(p: ParsedImport): string {
  const { rows, emailColumn, nameColumn, invalid, duplicates } = p;
  return currentTexts().lists.fileSummary({ rows: rows.length, emailColumn, nameColumn, invalid, duplicates });
}

export interface ImportCounters {
  added: number;
  pending: number;
  duplicates: number;
  suppressed: number;
  invalid: number;
  full: number;
}

export function addCounters(a: ImportCounters, reply: Partial<ImportCounters> | null | undefined): ImportCounters {
  const n = (k: keyof ImportCounters) => a[k] + (typeof reply?.[k] === "number" ? (reply[k] as number) : 0);
  return { added: n("added"), pending: n("pending"), duplicates: n("duplicates"), suppressed: n("suppressed"), invalid: n("invalid"), full: n("full") };
}

export function importDoneText(c: ImportCounters): string {
  return currentTexts().lists.importDone(c);
}

/** Sends the rows batch by batch; a failing batch stops the import and says how many got in. */
export async function importInBatches(
  parts: { email: string; name?: string }[][],
  send: (rows: { email: string; name?: string }[]) => Promise<Partial<ImportCounters>>,
  start: ImportCounters,
): Promise<{ counters: ImportCounters; error?: string }> {
  let counters = start;
  for (const part of parts) {
    try {
      counters = addCounters(counters, await send(part));
    } catch (e) {
      const text = String(e);
      const inside = counters.added + counters.pending;
      return { counters, error: inside > 0 ? currentTexts().lists.partialImport(text, inside) : text };
    }
  }
  return { counters };
}
