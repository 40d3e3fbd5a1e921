// Attached end-to-end encrypted transfer packages: verified on sight when small enough,
// otherwise only when asked, since fetching a large one costs a download.
import { Loader2, Package } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatSize } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { attachmentContent } from "./AttachmentList";
import { inspectsAutomatically, isTransferPackage, visibleAttachments, type AttachmentCarrier, type Indexed } from "./attachments";
import type { PlaceProps } from "./places";
import { ReceivedPackageDialog } from "./ReceivedPackageDialog";
import { transferVerdict, type PackageSummary } from "./security";

interface TransferSummary extends PackageSummary {
  originalFiles?: string[] | null;
  filename?: string | null;
}

interface OpenedPackage {
  name: string;
  dataB64: string | null;
}

export function TransferCards(p: PlaceProps) {
  const items = visibleAttachments(p.message as AttachmentCarrier).filter((i) => isTransferPackage(i.attachment));
  const [opened, setOpened] = useState<OpenedPackage | null>(null);
  return (
    <>
      {items.map((item) => (
        <TransferCard key={`${p.accountId}:${p.folder}:${p.message.uid}:${item.index}`} place={p} item={item} onOpen={setOpened} />
      ))}
      {opened && <ReceivedPackageDialog accountId={p.accountId} name={opened.name} dataB64={opened.dataB64} onClose={() => setOpened(null)} />}
    </>
  );
}

const tones: Record<string, string> = {
  verified: "text-emerald-700",
  invalid: "text-red-700",
  unverifiable: "text-amber-700",
  encrypted: "text-sky-700",
};

function TransferCard({ place, item, onOpen }: { place: PlaceProps; item: Indexed; onOpen: (p: OpenedPackage) => void }) {
  const t = useTexts();
  const s = t.security.transfer;
  const a = item.attachment;
  const auto = inspectsAutomatically(a);
  const [busy, setBusy] = useState(false);
  const [summary, setSummary] = useState<TransferSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [legacy, setLegacy] = useState(false);
  const content = useRef<string | null>(a.contentBase64 ?? null);
  const run = useRef(0);

  const inspect = async (automatic: boolean) => {
    const mine = ++run.current;
    setBusy(true);
    setError(null);
    try {
      content.current ??= await attachmentContent(place, item);
      const answer = (await api.inspectTransferB64(place.accountId, content.current, automatic)) as TransferSummary;
      if (mine === run.current) setSummary(answer);
    } catch (e) {
      if (mine !== run.current) return;
      const text = errorText(e);
      if (text.includes("needs_gnupg")) setLegacy(true);
      else if (text.includes("not_a_recipient")) setError(t.transfer.receive.notRecipient);
      else setError(text);
    } finally {
      if (mine === run.current) setBusy(false);
    }
  };

  const [fetching, setFetching] = useState(false);
  const open = async () => {
    if (content.current === null) {
      setFetching(true);
      setError(null);
      try {
        content.current = await attachmentContent(place, item);
      } catch (e) {
        // The reason (offline, message gone from the server) is what the user can act on.
        setError(errorText(e));
        return;
      } finally {
        setFetching(false);
      }
    }
    onOpen({ name: a.name, dataB64: content.current });
  };

  useEffect(() => {
    if (auto) void inspect(true);
    return () => void run.current++;
    // The card is keyed by account, folder, uid and index: a change mounts a new one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const verdict = summary ? transferVerdict(summary, (place.message.from as { addr?: string } | null)?.addr ?? null) : null;
  const files = summary ? (summary.originalFiles?.length ? summary.originalFiles : summary.filename ? [summary.filename] : []) : [];
  return (
    <section aria-label={s.title} className="mt-3 max-w-[28rem] rounded-lg border border-[color:var(--border)] p-3 text-[13px]">
      <header className="flex items-center gap-2">
        <Package size={16} aria-hidden className="text-violet-700" />
        <span className="font-semibold">{s.title}</span>
      </header>
      <p dir="auto" className="mt-0.5 truncate text-[12px] text-[color:var(--text-secondary)]">{`${a.name} · ${formatSize(a.size)}`}</p>
      <div className="mt-2">
        {busy && !summary && (
          <p className="flex items-center gap-1.5">
            <Loader2 size={14} className="animate-spin" aria-hidden /> {s.checking}
          </p>
        )}
        {error && <p role="alert" className="text-red-700">{error}</p>}
        {verdict && (
          <div>
            <p className={`font-medium ${tones[verdict.tone] ?? ""}`} title={verdict.reason}>
              {verdict.label}
            </p>
            <p className="text-[12px] text-[color:var(--text-secondary)]">{verdict.reason}</p>
            <p className="mt-1">{s.files(files.length)}</p>
            <ul className="list-disc pl-5">
              {files.map((f, i) => (
                <li key={i} dir="auto">
                  {f}
                </li>
              ))}
            </ul>
          </div>
        )}
        {!summary && !busy && !error && <p>{legacy ? s.legacy : s.tooBig(formatSize(a.size))}</p>}
      </div>
      <footer className="mt-2 flex gap-2">
        <button
          type="button"
          className={verdict?.tone === "invalid" ? "btn-soft" : "btn-primary"}
          disabled={fetching || (busy && content.current === null)}
          onClick={() => void open()}
        >
          {s.open}
        </button>
        {!summary && (!auto || legacy || error) && (
          <button type="button" className="btn-soft" disabled={busy} onClick={() => void inspect(false)}>
            {s.check}
          </button>
        )}
      </footer>
    </section>
  );
}
