// The settings tab of mailing lists: the lists open to the user, and for one
// list its subscribers (search, filter, paging), adding with consent, a CSV
// import in batches, the export, the mail-command address and its mailings.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, NEWSLETTER_EVENT } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { dialog, fs } from "../../ipc/plugins";
import { subscribe } from "../../ipc/shell";
import { Spinner } from "../../accounts/Spinner";
import { useAccountStore } from "../../stores/accounts";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { currentLocale, currentTexts, localeTag, useTexts } from "../../i18n";
import { toast } from "../../stores/toasts";
import { Card } from "../Group";
import { batches, exportFileBytes, exportFileName, IMPORT_MAX_BYTES, parseSubscriberCsv, type ParsedImport } from "./csv";
import { fileSummary, importDoneText, importInBatches, mergeJob, progressPercent, type MailingJob } from "./panelLogic";

export const CONTACT_ADDRESS = "support@tarnwick.eu";
export const PAGE_SIZE = 100;
export const SEARCH_DEBOUNCE_MS = 250;

interface MailingList {
  id: string;
  name: string;
  senderName?: string;
  senderAddress?: string;
  replyTo?: string | null;
  commandAddress?: string | null;
  counts?: { active?: number; pending?: number; bounced?: number };
  suspended?: { at?: number; reason?: string } | null;
}

interface Subscriber {
  id: string;
  email: string;
  name?: string | null;
  status: string;
  consent?: { channel?: string; at?: number; source?: string | null };
}

const date = (s?: number) => (s ? new Date(s * 1000).toLocaleDateString(localeTag(currentLocale())) : "");
const codeText = (table: Record<string, string>, code?: string) => (code && Object.hasOwn(table, code) ? table[code] : code ?? "");

async function confirm(message: string, title: string): Promise<boolean> {
  const pressed = await dialog.message(message, title, "warning", { OkCancelCustom: [title, currentTexts().lists.cancel] });
  return pressed === title || pressed === "Ok";
}

export function ListsPanel() {
  const t = useTexts().lists;
  const loggedIn = useServiceAccountStore((s) => s.directory?.loggedIn === true);
  const [lists, setLists] = useState<MailingList[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    void useServiceAccountStore.getState().loadDirectory();
  }, []);

  const reloadLists = useCallback(async () => {
    try {
      const all = await api.listsAll();
      setLists(Array.isArray(all) ? (all as MailingList[]) : []);
      setError(null);
    } catch (e) {
      setError(errorText(e));
      setLists([]);
    }
  }, []);
  useEffect(() => {
    if (loggedIn) void reloadLists();
  }, [loggedIn, reloadLists]);

  if (!loggedIn)
    return (
      <Card>
        <h3 className="font-semibold">{t.title}</h3>
        <p>{t.loginNeeded}</p>
      </Card>
    );
  const open = lists?.find((l) => l.id === openId);
  if (open) return <ListDetail list={open} onBack={() => setOpenId(null)} onChanged={reloadLists} />;
  return (
    <div className="flex flex-col gap-3" data-lists-panel>
      <Card>
        <h3 className="font-semibold">{t.title}</h3>
        <p>{t.intro}</p>
      </Card>
      {error && <p role="alert" className="rounded border border-red-300 p-2 text-red-700">{error}</p>}
      {lists === null ? (
        <p role="status"><Spinner /> {t.loading}</p>
      ) : lists.length === 0 ? (
        <p>
          {t.none}
          {CONTACT_ADDRESS}.
        </p>
      ) : (
        lists.map((l) => (
          <button key={l.id} type="button" className="w-full rounded-xl border p-3 text-left" onClick={() => setOpenId(l.id)}>
            <strong>{l.name}</strong> {l.suspended && <span className="text-red-700">{t.suspendedMark}</span>}
            <div className="text-[12px]">
              {t.subscribers(l.counts?.active ?? 0)}
              {(l.counts?.pending ?? 0) > 0 && t.pendingCount(l.counts?.pending ?? 0)}
              {l.senderAddress && ` — ${l.senderAddress}`}
            </div>
          </button>
        ))
      )}
    </div>
  );
}

function ListDetail({ list, onBack, onChanged }: { list: MailingList; onBack: () => void; onChanged: () => void }) {
  const t = useTexts().lists;
  const [items, setItems] = useState<Subscriber[] | null>(null);
  const [total, setTotal] = useState(0);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<"" | "active" | "pending">("");
  const [generation, setGeneration] = useState(0);
  const reload = () => {
    setGeneration((g) => g + 1);
    onChanged();
  };

  const loadPage = useCallback(
    async (offset: number) => {
      try {
        const page = (await api.listSubscribers(list.id, { status: filter || null, q: query, limit: PAGE_SIZE, offset })) as {
          items?: Subscriber[];
          total?: number;
        };
        setItems((old) => (offset === 0 ? page.items ?? [] : [...(old ?? []), ...(page.items ?? [])]));
        setTotal(page.total ?? 0);
        setLoadError(null);
      } catch (e) {
        setLoadError(errorText(e));
      }
    },
    [list.id, filter, query],
  );
  useEffect(() => {
    if (!query) {
      void loadPage(0);
      return;
    }
    const timer = setTimeout(() => void loadPage(0), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [loadPage, query, generation]);

  const exportCsv = async () => {
    const target = await dialog.save({ title: t.exportTitle, defaultPath: exportFileName(list.name) });
    if (!target) return;
    try {
      const csv = await api.listExportCsv(list.id);
      await fs.writeFile(target, exportFileBytes(csv));
      toast(t.exported);
    } catch (e) {
      toast(t.exportFailed(errorText(e)), { tone: "error" });
    }
  };

  const act = async (s: Subscriber, kind: "unsubscribe" | "erase") => {
    const ok =
      kind === "unsubscribe"
        ? await confirm(t.unsubscribeConfirm(s.email), t.unsubscribe)
        : await confirm(t.eraseConfirm(s.email), t.erase);
    if (!ok) return;
    try {
      if (kind === "unsubscribe") {
        await api.subscriberUnsubscribe(list.id, s.id);
        toast(t.unsubscribed(s.email));
      } else {
        await api.subscriberErase(list.id, s.id);
      }
      reload();
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    }
  };

  return (
    <div className="flex flex-col gap-3" data-list-detail>
      <div className="flex justify-between">
        <button type="button" className="btn-ghost" aria-label={t.backLabel} onClick={onBack}>{t.back}</button>
        <button type="button" className="btn-ghost" onClick={() => void exportCsv()}>{t.export}</button>
      </div>
      <Card>
        <h3 className="font-semibold">{list.name}</h3>
        <p>
          {list.senderName} &lt;{list.senderAddress}&gt;{list.replyTo && t.repliesTo(list.replyTo)}
        </p>
        <p>
          {t.subscribers(list.counts?.active ?? 0)}
          {(list.counts?.pending ?? 0) > 0 && t.awaiting(list.counts?.pending ?? 0)}
          {(list.counts?.bounced ?? 0) > 0 && t.withErrors(list.counts?.bounced ?? 0)}
        </p>
        {list.commandAddress && <CommandLine address={list.commandAddress} />}
      </Card>
      <Mailings listId={list.id} />
      {list.suspended ? (
        <p role="alert" className="text-red-700">
          {t.suspendedNotice(date(list.suspended.at), list.suspended.reason ?? "")}
          {CONTACT_ADDRESS}.
        </p>
      ) : (
        <>
          <AddForm listId={list.id} onAdded={reload} />
          <ImportForm listId={list.id} onImported={reload} />
        </>
      )}
      <input className="input" placeholder={t.search} value={query} onChange={(e) => setQuery(e.target.value)} />
      <div role="group" className="flex gap-2">
        {(
          [
            ["", t.filters.all],
            ["active", t.filters.active],
            ["pending", t.filters.pending],
          ] as const
        ).map(([v, label]) => (
          <button key={label} type="button" className={filter === v ? "btn-soft" : "btn-ghost"} aria-pressed={filter === v} onClick={() => setFilter(v)}>
            {label}
          </button>
        ))}
      </div>
      {loadError && <p className="text-red-700">{loadError}</p>}
      {items === null ? (
        <p role="status"><Spinner /> {t.loadingSubscribers}</p>
      ) : items.length === 0 ? (
        <p>{query ? t.noMatch : t.empty}</p>
      ) : (
        <ul>
          {items.map((s) => (
            <li key={s.id} data-subscriber={s.email} className="flex flex-wrap items-center gap-x-2 border-b border-[color:var(--border-muted)] py-1">
              {s.email} {s.status === "pending" && <span className="text-amber-700">{t.pendingMark}</span>} {s.name}
              {s.consent && (
                <span className="text-[12px]">
                  {" "}
                  {t.consent(codeText(t.channels, s.consent.channel), date(s.consent.at), s.consent.source)}
                </span>
              )}
              <button type="button" className="btn-ghost ml-auto" onClick={() => void act(s, "unsubscribe")}>{t.unsubscribe}</button>
              <button type="button" className="btn-ghost" aria-label={t.eraseLabel(s.email)} onClick={() => void act(s, "erase")}>✕</button>
            </li>
          ))}
        </ul>
      )}
      {items && items.length < total && (
        <button type="button" className="btn-soft self-start" onClick={() => void loadPage(items.length)}>{t.showMore(total - items.length)}</button>
      )}
    </div>
  );
}

function CommandLine({ address }: { address: string }) {
  const t = useTexts().lists;
  const accounts = useAccountStore((s) => s.accounts);
  const own = accounts.find((a) => a.email.toLowerCase() === address.toLowerCase());
  const gmail = own && own.authMethod === "oauth" && (own.provider ?? "").toLowerCase() === "google";
  return (
    <p>
      {t.commandBefore}
      <strong>{address}</strong>
      {t.commandAfter}{" "}
      {gmail ? (
        <span className="text-amber-700">{t.commandGmail}</span>
      ) : own && own.protocol !== "pop3" ? (
        t.commandProcessed
      ) : (
        <span className="text-amber-700">{t.commandAddMailbox}</span>
      )}
    </p>
  );
}

function AddForm({ listId, onAdded }: { listId: string; onAdded: () => void }) {
  const t = useTexts().lists;
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [consent, setConsent] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    setRunning(true);
    try {
      const added = (await api.subscriberAdd(listId, email.trim(), name.trim() || null, consent.trim())) as { email?: string };
      toast(t.added(added?.email ?? email.trim()));
      setEmail("");
      setName("");
      setError(null);
      onAdded();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <form aria-label={t.addTitle} onSubmit={(e) => (e.preventDefault(), void submit())} className="flex flex-col gap-1">
      <h4 className="font-semibold">{t.addTitle}</h4>
      <input className="input" type="email" required placeholder={t.emailPlaceholder} value={email} onChange={(e) => setEmail(e.target.value)} />
      <input className="input" maxLength={120} placeholder={t.namePlaceholder} value={name} onChange={(e) => setName(e.target.value)} />
      <label className="flex flex-col gap-1">
        {t.consentQuestion}
        <textarea className="input" required maxLength={500} placeholder={t.consentPlaceholder} value={consent} onChange={(e) => setConsent(e.target.value)} />
      </label>
      <small>{t.consentHelp}</small>
      <button type="submit" className="btn-primary self-start" disabled={running || !email.trim() || !consent.trim()}>{t.add}</button>
      {error && <p className="text-red-700">{error}</p>}
    </form>
  );
}

function ImportForm({ listId, onImported }: { listId: string; onImported: () => void }) {
  const t = useTexts().lists;
  const [file, setFile] = useState<{ name: string; parsed: ParsedImport } | null>(null);
  const [consent, setConsent] = useState("");
  const [confirmEach, setConfirmEach] = useState(true);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const choose = async (f: File | undefined) => {
    if (!f) return;
    if (f.size > IMPORT_MAX_BYTES) return setStatus(t.fileTooLarge);
    const parsed = parseSubscriberCsv(await f.text());
    if (parsed.rows.length === 0) return setStatus(t.noAddress);
    setStatus(null);
    setFile({ name: f.name, parsed });
  };
  const run = async () => {
    if (!file) return;
    setRunning(true);
    const start = { added: 0, pending: 0, duplicates: file.parsed.duplicates, suppressed: 0, invalid: file.parsed.invalid, full: 0 };
    const out = await importInBatches(batches(file.parsed.rows), (rows) => api.listImport(listId, rows, consent.trim(), confirmEach), start);
    setRunning(false);
    if (out.error) {
      setStatus(out.error);
      if (out.counters.added + out.counters.pending > 0) onImported();
      return;
    }
    setStatus(importDoneText(out.counters));
    setFile(null);
    onImported();
  };
  const n = file?.parsed.rows.length ?? 0;
  return (
    <form aria-label={t.importTitle} onSubmit={(e) => (e.preventDefault(), void run())} className="flex flex-col gap-1">
      <h4 className="font-semibold">{t.importTitle}</h4>
      <small>{t.importHelp}</small>
      <input ref={input} type="file" hidden accept=".csv,.txt,text/csv,text/plain" onChange={(e) => void choose(e.target.files?.[0])} />
      <button type="button" className="btn-soft self-start" onClick={() => input.current?.click()}>{file ? t.chooseAnother : t.chooseFile}</button>
      {file && (
        <>
          <p>
            {file.name}
            {fileSummary(file.parsed)}
          </p>
          <label className="flex flex-col gap-1">
            {t.importConsentQuestion}
            <textarea className="input" required maxLength={500} placeholder={t.importConsentPlaceholder} value={consent} onChange={(e) => setConsent(e.target.value)} />
          </label>
          <small>{t.importConsentHelp}</small>
          <label className="flex items-start gap-2">
            <input type="checkbox" checked={confirmEach} onChange={(e) => setConfirmEach(e.target.checked)} /> {t.confirmEach}
          </label>
          <button type="submit" className="btn-primary self-start" disabled={running || !consent.trim()}>{t.importN(n)}</button>
        </>
      )}
      {status && <p role="status">{status}</p>}
    </form>
  );
}

function Mailings({ listId }: { listId: string }) {
  const t = useTexts().lists;
  const [jobs, setJobs] = useState<MailingJob[]>([]);
  useEffect(() => {
    let live = true;
    api.newsletterJobs().then(
      (all: MailingJob[]) => live && setJobs((all ?? []).filter((j) => j.listId === listId).sort((a, b) => b.createdAt - a.createdAt)),
      () => live && setJobs([]),
    );
    const stop = subscribe<MailingJob>(NEWSLETTER_EVENT, (p) => setJobs((old) => mergeJob(old, p, listId)));
    return () => {
      live = false;
      stop();
    };
  }, [listId]);
  if (jobs.length === 0) return null;
  const steer = async (job: MailingJob, op: "pause" | "resume" | "cancel") => {
    try {
      const call = op === "pause" ? api.newsletterPause : op === "resume" ? api.newsletterResume : api.newsletterCancel;
      const now = (await call(job.id)) as MailingJob;
      setJobs((old) => mergeJob(old, now, listId));
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    }
  };
  return (
    <Card>
      <h4 className="font-semibold">{t.sends}</h4>
      {jobs.map((j) => (
        <div key={j.id} data-mailing={j.id}>
          <div>{j.subject}</div>
          <div className="text-[12px]">
            {date(j.createdAt)} · {codeText(t.status, j.status)} · {j.sent}/{j.total}
            {j.failed > 0 && t.refused(j.failed)}
          </div>
          {(j.status === "running" || j.status === "paused") && (
            <>
              <progress aria-label={t.progressLabel(j.subject)} max={100} value={progressPercent(j)} />
              {j.error && <p className="text-red-700">{j.error}</p>}
              {j.status === "running" ? (
                <button type="button" className="btn-soft" onClick={() => void steer(j, "pause")}>{t.pause}</button>
              ) : (
                <button type="button" className="btn-soft" onClick={() => void steer(j, "resume")}>{t.resume}</button>
              )}
              <button type="button" className="btn-ghost" onClick={() => void steer(j, "cancel")}>{t.cancel}</button>
            </>
          )}
        </div>
      ))}
    </Card>
  );
}
