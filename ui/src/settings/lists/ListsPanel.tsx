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
import { useDirectorySession } from "../../stores/directorySession";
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

const date = (s?: number) => (s ? new Date(s * 1000).toLocaleDateString() : "");
const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const CHANNEL: Record<string, string> = { manual: "Added manually", import: "Import", form: "Form", mail: "By email" };
const STATUS: Record<string, string> = { running: "in progress", paused: "paused", done: "sent", cancelled: "cancelled" };

async function confirm(message: string, title: string): Promise<boolean> {
  const pressed = await dialog.message(message, title, "warning", { OkCancelCustom: [title, "Cancel"] });
  return pressed === title || pressed === "Ok";
}

export function ListsPanel() {
  const loggedIn = useDirectorySession((s) => s.loggedIn);
  const refresh = useDirectorySession((s) => s.refresh);
  const [lists, setLists] = useState<MailingList[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    void refresh();
  }, [refresh]);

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
        <h3 className="font-semibold">Mailing lists</h3>
        <p>Sign in to your Corvane account (Settings › VeltaTransfert) to create and manage your lists.</p>
      </Card>
    );
  const open = lists?.find((l) => l.id === openId);
  if (open) return <ListDetail list={open} onBack={() => setOpenId(null)} onChanged={reloadLists} />;
  return (
    <div className="flex flex-col gap-3" data-lists-panel>
      <Card>
        <h3 className="font-semibold">Mailing lists</h3>
        <p>
          Lists are created by Tarnwick, which gives you access to them. Subscribers must have given their consent: you state how for
          each of them. Their addresses are hosted by Tarnwick, encrypted, and are only used for your mailings.
        </p>
      </Card>
      {error && <p role="alert" className="rounded border border-red-300 p-2 text-red-700">{error}</p>}
      {lists === null ? (
        <p role="status"><Spinner /> Loading lists…</p>
      ) : lists.length === 0 ? (
        <p>No list is open to you. To get one, write to {CONTACT_ADDRESS}.</p>
      ) : (
        lists.map((l) => (
          <button key={l.id} type="button" className="w-full rounded-xl border p-3 text-left" onClick={() => setOpenId(l.id)}>
            <strong>{l.name}</strong> {l.suspended && <span className="text-red-700">suspended</span>}
            <div className="text-[12px]">
              {count(l.counts?.active ?? 0, "subscriber", "subscribers")}
              {(l.counts?.pending ?? 0) > 0 && `, ${l.counts?.pending} pending`}
              {l.senderAddress && ` — ${l.senderAddress}`}
            </div>
          </button>
        ))
      )}
    </div>
  );
}

function ListDetail({ list, onBack, onChanged }: { list: MailingList; onBack: () => void; onChanged: () => void }) {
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
    const target = await dialog.save({ title: "Export subscribers", defaultPath: exportFileName(list.name) });
    if (!target) return;
    try {
      const csv = await api.listExportCsv(list.id);
      await fs.writeFile(target, exportFileBytes(csv));
      toast("Subscribers exported.");
    } catch (e) {
      toast("Export failed: " + errorText(e), { tone: "error" });
    }
  };

  const act = async (s: Subscriber, kind: "unsubscribe" | "erase") => {
    const ok =
      kind === "unsubscribe"
        ? await confirm(
            `Unsubscribe ${s.email}? Their address will be erased, and it can no longer be added to your lists unless they subscribe again themselves.`,
            "Unsubscribe",
          )
        : await confirm(
            `Erase ${s.email} without keeping anything (typing error, erasure request)? For someone who no longer wants to receive anything, use "Unsubscribe" instead.`,
            "Erase",
          );
    if (!ok) return;
    try {
      if (kind === "unsubscribe") {
        await api.subscriberUnsubscribe(list.id, s.id);
        toast(`${s.email} unsubscribed.`);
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
        <button type="button" className="btn-ghost" aria-label="Back to lists" onClick={onBack}>Lists</button>
        <button type="button" className="btn-ghost" onClick={() => void exportCsv()}>Export</button>
      </div>
      <Card>
        <h3 className="font-semibold">{list.name}</h3>
        <p>
          {list.senderName} &lt;{list.senderAddress}&gt;{list.replyTo && `, replies to ${list.replyTo}`}
        </p>
        <p>
          {count(list.counts?.active ?? 0, "subscriber", "subscribers")}
          {(list.counts?.pending ?? 0) > 0 && `, ${list.counts?.pending} awaiting confirmation`}
          {(list.counts?.bounced ?? 0) > 0 && `, ${list.counts?.bounced} with errors`}
        </p>
        {list.commandAddress && <CommandLine address={list.commandAddress} />}
      </Card>
      <Mailings listId={list.id} />
      {list.suspended ? (
        <p role="alert" className="text-red-700">
          This list was suspended by Tarnwick on {date(list.suspended.at)}: {list.suspended.reason}. You can no longer add subscribers to
          it; you can still unsubscribe, erase and export. To discuss it: {CONTACT_ADDRESS}.
        </p>
      ) : (
        <>
          <AddForm listId={list.id} onAdded={reload} />
          <ImportForm listId={list.id} onImported={reload} />
        </>
      )}
      <input className="input" placeholder="Search for an address or a name" value={query} onChange={(e) => setQuery(e.target.value)} />
      <div role="group" className="flex gap-2">
        {(
          [
            ["", "All"],
            ["active", "Subscribed"],
            ["pending", "Pending"],
          ] as const
        ).map(([v, label]) => (
          <button key={label} type="button" className={filter === v ? "btn-soft" : "btn-ghost"} aria-pressed={filter === v} onClick={() => setFilter(v)}>
            {label}
          </button>
        ))}
      </div>
      {loadError && <p className="text-red-700">{loadError}</p>}
      {items === null ? (
        <p role="status"><Spinner /> Loading subscribers…</p>
      ) : items.length === 0 ? (
        <p>{query ? "No subscriber matches." : "No subscribers yet."}</p>
      ) : (
        <ul>
          {items.map((s) => (
            <li key={s.id} data-subscriber={s.email} className="flex flex-wrap items-center gap-x-2 border-b border-[color:var(--border-muted)] py-1">
              {s.email} {s.status === "pending" && <span className="text-amber-700">pending</span>} {s.name}
              {s.consent && (
                <span className="text-[12px]">
                  {" "}
                  {CHANNEL[s.consent.channel ?? ""] ?? s.consent.channel} on {date(s.consent.at)}
                  {s.consent.source && `: ${s.consent.source}`}
                </span>
              )}
              <button type="button" className="btn-ghost ml-auto" onClick={() => void act(s, "unsubscribe")}>Unsubscribe</button>
              <button type="button" className="btn-ghost" aria-label={`Erase ${s.email}`} onClick={() => void act(s, "erase")}>✕</button>
            </li>
          ))}
        </ul>
      )}
      {items && items.length < total && (
        <button type="button" className="btn-soft self-start" onClick={() => void loadPage(items.length)}>Show more ({total - items.length} remaining)</button>
      )}
    </div>
  );
}

function CommandLine({ address }: { address: string }) {
  const accounts = useAccountStore((s) => s.accounts);
  const own = accounts.find((a) => a.email.toLowerCase() === address.toLowerCase());
  const gmail = own && own.authMethod === "oauth" && (own.provider ?? "").toLowerCase() === "google";
  return (
    <p>
      By email: send "subscribe" or "unsubscribe" as the subject to <strong>{address}</strong>.{" "}
      {gmail ? (
        <span className="text-amber-700">Gmail accounts signed in with Google can't process these messages: add the mailbox with a password.</span>
      ) : own && own.protocol !== "pop3" ? (
        "Corvane processes these messages while the app is open, and catches up on the others the next time it starts."
      ) : (
        <span className="text-amber-700">Add this mailbox to Corvane (via IMAP) so that these messages are processed.</span>
      )}
    </p>
  );
}

function AddForm({ listId, onAdded }: { listId: string; onAdded: () => void }) {
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [consent, setConsent] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    setRunning(true);
    try {
      const added = (await api.subscriberAdd(listId, email.trim(), name.trim() || null, consent.trim())) as { email?: string };
      toast(`${added?.email ?? email.trim()} added.`);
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
    <form aria-label="Add a subscriber" onSubmit={(e) => (e.preventDefault(), void submit())} className="flex flex-col gap-1">
      <h4 className="font-semibold">Add a subscriber</h4>
      <input className="input" type="email" required placeholder="ann@example.org" value={email} onChange={(e) => setEmail(e.target.value)} />
      <input className="input" maxLength={120} placeholder="Name (optional)" value={name} onChange={(e) => setName(e.target.value)} />
      <label className="flex flex-col gap-1">
        How did this person give their consent?
        <textarea className="input" required maxLength={500} placeholder="Signed up at the stand on 12 May" value={consent} onChange={(e) => setConsent(e.target.value)} />
      </label>
      <small>Kept as proof of consent. Without consent, do not add them.</small>
      <button type="submit" className="btn-primary self-start" disabled={running || !email.trim() || !consent.trim()}>Add</button>
      {error && <p className="text-red-700">{error}</p>}
    </form>
  );
}

function ImportForm({ listId, onImported }: { listId: string; onImported: () => void }) {
  const [file, setFile] = useState<{ name: string; parsed: ParsedImport } | null>(null);
  const [consent, setConsent] = useState("");
  const [confirmEach, setConfirmEach] = useState(true);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const choose = async (f: File | undefined) => {
    if (!f) return;
    if (f.size > IMPORT_MAX_BYTES) return setStatus("File too large (5 MB max).");
    const parsed = parseSubscriberCsv(await f.text());
    if (parsed.rows.length === 0) return setStatus("No email address found in this file.");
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
    <form aria-label="Import a file" onSubmit={(e) => (e.preventDefault(), void run())} className="flex flex-col gap-1">
      <h4 className="font-semibold">Import a file</h4>
      <input ref={input} type="file" hidden accept=".csv,.txt,text/csv,text/plain" onChange={(e) => void choose(e.target.files?.[0])} />
      <button type="button" className="btn-soft self-start" onClick={() => input.current?.click()}>{file ? "Choose another file" : "Choose a CSV file"}</button>
      {file && (
        <>
          <p>
            {file.name}
            {fileSummary(file.parsed)}
          </p>
          <label className="flex flex-col gap-1">
            How did these people give their consent?
            <textarea className="input" required maxLength={500} value={consent} onChange={(e) => setConsent(e.target.value)} />
          </label>
          <label className="flex items-start gap-2">
            <input type="checkbox" checked={confirmEach} onChange={(e) => setConfirmEach(e.target.checked)} /> Ask each person to confirm by
            email (recommended if consent is old or uncertain). People stay "pending" until they click; without a reply, they are erased after
            30 days. 500 requests per day at most.
          </label>
          <button type="submit" className="btn-primary self-start" disabled={running || !consent.trim()}>{`Import ${count(n, "address", "addresses")}`}</button>
        </>
      )}
      {status && <p role="status">{status}</p>}
    </form>
  );
}

function Mailings({ listId }: { listId: string }) {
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
      <h4 className="font-semibold">Mailings</h4>
      {jobs.map((j) => (
        <div key={j.id} data-mailing={j.id}>
          <div>{j.subject}</div>
          <div className="text-[12px]">
            {date(j.createdAt)} · {STATUS[j.status] ?? j.status} · {j.sent}/{j.total}
            {j.failed > 0 && `, ${j.failed} rejected`}
          </div>
          {(j.status === "running" || j.status === "paused") && (
            <>
              <progress aria-label={`Progress of "${j.subject}"`} max={100} value={progressPercent(j)} />
              {j.error && <p className="text-red-700">{j.error}</p>}
              {j.status === "running" ? (
                <button type="button" className="btn-soft" onClick={() => void steer(j, "pause")}>Pause</button>
              ) : (
                <button type="button" className="btn-soft" onClick={() => void steer(j, "resume")}>Resume</button>
              )}
              <button type="button" className="btn-ghost" onClick={() => void steer(j, "cancel")}>Cancel</button>
            </>
          )}
        </div>
      ))}
    </Card>
  );
}
