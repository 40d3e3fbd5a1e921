// A received transfer package: who signed it, whether it is intact, a preview of its files
// that writes nothing, and extraction into a folder the user picks. Content is shown only
// as text, as an image data URI or as PDF page images: never as markup.
import { AlertTriangle, CheckCircle2, Loader2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Modal } from "../app/Modal";
import { formatSize } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { dialog } from "../ipc/plugins";
import { fingerprintShort } from "../stores/serviceAccount";
import { PdfPreview } from "./PdfPreview";

export interface PackageSigner {
  signerFingerprint: string;
  signerUid: string | null;
  valid: boolean;
  trust: string;
}

export interface ReceivedPackageInfo {
  filename: string;
  originalFiles: string[] | null;
  verified: boolean;
  signature: PackageSigner | null;
}

export interface PreviewFile {
  name: string;
  mime: string;
  size: number;
  previewable: boolean;
  contentBase64: string | null;
}

interface Preview {
  info: ReceivedPackageInfo;
  files: PreviewFile[];
}

export const PREVIEW_FILE_LIMIT = 26_214_400;

/** Saving a package that is not intact or whose signature fails takes the softer, explicit button. */
export function isRisky(info: ReceivedPackageInfo): boolean {
  return !info.verified || (info.signature !== null && info.signature !== undefined && !info.signature.valid);
}

function signerName(s: PackageSigner): string {
  return s.signerUid || fingerprintShort(s.signerFingerprint);
}

function SignatureBanner({ info }: { info: ReceivedPackageInfo }) {
  const t = useTexts().transfer.receive;
  const s = info.signature;
  const box = "rounded-md border px-3 py-2";
  if (!s) return <p className={`${box} border-amber-300 bg-amber-50 text-amber-900 dark:border-amber-700/60 dark:bg-amber-900/30 dark:text-amber-200`}>{t.unsigned}</p>;
  const name = signerName(s);
  if (!s.valid)
    return (
      <p role="alert" className={`${box} border-red-300 bg-red-50 text-red-900 dark:border-red-800/60 dark:bg-red-900/30 dark:text-red-200`}>
        <strong>{t.invalidSig}</strong>
        {t.invalidSigRest(name)}
      </p>
    );
  if (s.trust === "self") return <p className={`${box} border-[color:var(--privacy)] bg-[color:var(--privacy-soft)] text-[color:var(--text-primary)]`}>{t.self}</p>;
  if (s.trust === "ultimate" || s.trust === "full" || s.trust === "directory")
    return (
      <p className={`${box} border-emerald-300 bg-emerald-50 text-emerald-900 dark:border-emerald-700/60 dark:bg-emerald-900/30 dark:text-emerald-200`} data-tone="trusted">
        {t.signedBy}
        <strong dir="auto">{name}</strong>
        {s.trust === "directory" ? t.directoryKey : t.trustedKey}
      </p>
    );
  return (
    <p className={`${box} border-amber-300 bg-amber-50 text-amber-900 dark:border-amber-700/60 dark:bg-amber-900/30 dark:text-amber-200`} data-tone="unverified">
      {t.unverifiedBefore}
      <strong dir="auto">{name}</strong>
      {t.unverifiedAfter}
    </p>
  );
}

function decodeText(b64: string): string | null {
  try {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function FileView({ file }: { file: PreviewFile }) {
  const t = useTexts().transfer.receive;
  const head = `${file.name} · ${file.mime} · ${formatSize(file.size)}`;
  let body;
  const c = file.contentBase64;
  const text = c && (file.mime.startsWith("text/") || file.mime === "application/json") ? decodeText(c) : null;
  if (c && file.mime.startsWith("image/")) {
    body = <img src={`data:${file.mime};base64,${c}`} alt={file.name} className="h-auto max-h-[60vh] max-w-full self-center object-contain" />;
  } else if (c && file.mime === "application/pdf") {
    body = <PdfPreview key={file.name} name={file.name} contentBase64={c} />;
  } else if (text !== null) {
    body = <pre className="max-h-[60vh] overflow-auto whitespace-pre-wrap break-words rounded border border-[color:var(--border)] bg-[color:var(--surface-2)] p-2 text-[12px] text-[color:var(--text-primary)]">{text}</pre>;
  } else if (c) {
    body = <p>{t.noPreview}</p>;
  } else {
    body = (
      <p>
        {t.noPreviewType}
        {file.size > PREVIEW_FILE_LIMIT ? t.tooLarge : ""}
        {t.extractToOpen}
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <p dir="auto" className="text-[12px] text-[color:var(--text-secondary)]">{head}</p>
      {body}
    </div>
  );
}

export function ReceivedPackageDialog(p: { accountId: string; name: string; dataB64: string | null; onClose: () => void }) {
  const texts = useTexts().transfer;
  const t = texts.receive;
  const [info, setInfo] = useState<ReceivedPackageInfo | null>(null);
  const [loading, setLoading] = useState(p.dataB64 !== null);
  const [failure, setFailure] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [selected, setSelected] = useState(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (p.dataB64 === null) return;
    let current = true;
    setLoading(true);
    setFailure(null);
    setInfo(null);
    api.inspectTransferB64(p.accountId, p.dataB64, false).then(
      (answer) => {
        if (!current) return;
        setInfo(answer as ReceivedPackageInfo);
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        const text = errorText(e);
        setFailure(text.includes("not_a_recipient") ? t.notRecipient : text);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.accountId, p.dataB64]);

  const loadPreview = async () => {
    if (p.dataB64 === null) return;
    setPreviewing(true);
    setError(null);
    try {
      const answer = (await api.previewTransferB64(p.dataB64)) as Preview;
      if (!live.current) return;
      setPreview(answer);
      const first = answer.files.findIndex((f) => f.previewable && f.contentBase64 !== null);
      setSelected(first >= 0 ? first : 0);
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setPreviewing(false);
    }
  };

  const save = async () => {
    if (p.dataB64 === null) return;
    setError(null);
    let folder: string | string[] | null;
    try {
      folder = await dialog.open({ directory: true, multiple: false });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    const chosen = Array.isArray(folder) ? folder[0] : folder;
    if (!chosen) return;
    setOpening(true);
    try {
      const answer = (await api.openTransferB64(p.accountId, p.dataB64, chosen)) as ReceivedPackageInfo;
      if (!live.current) return;
      setInfo(answer);
      setSaved(chosen);
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setOpening(false);
    }
  };

  const files = info ? (info.originalFiles?.length ? info.originalFiles : [info.filename]) : [];
  const wide = preview !== null;
  const risky = info ? isRisky(info) : false;
  // On the document itself: the reader's column clips and stacks what it holds.
  return createPortal(
    <Modal
      open
      onClose={p.onClose}
      label={t.title}
      panelClass={`${wide ? "w-[56rem]" : "w-[30rem]"} max-w-full max-h-[90vh] overflow-auto rounded-xl bg-[color:var(--surface)] p-5 shadow-2xl narrow:h-full narrow:max-h-none narrow:w-full narrow:rounded-none`}
    >
      <div className="flex flex-col gap-3 text-[13px]">
        <header className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <h2 id="vltr-recv-title" className="text-[16px] font-bold">
              {t.title}
            </h2>
            <p dir="auto" className="truncate opacity-80">{p.name}</p>
          </div>
          <button type="button" aria-label={texts.common.close} onClick={p.onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        {p.dataB64 === null && <p>{t.unavailable}</p>}
        {loading && (
          <p role="status" className="flex items-center gap-1.5">
            <Loader2 size={14} className="animate-spin" aria-hidden />
          </p>
        )}
        {failure && <p role="alert" className="rounded-md border border-red-300 bg-red-50 px-3 py-2 text-red-900 dark:border-red-800/60 dark:bg-red-900/30 dark:text-red-200">{failure}</p>}
        {info && (
          <>
            <SignatureBanner info={info} />
            {preview ? (
              <section aria-label={t.previewTitle} className="flex flex-col gap-2">
                <h3 className="font-semibold">{t.previewTitle}</h3>
                {preview.files.length > 1 && (
                  <div className="flex flex-wrap gap-1.5">
                    {preview.files.map((f, i) => (
                      <button
                        key={i}
                        type="button"
                        aria-pressed={i === selected}
                        className={`max-w-[12rem] truncate rounded-full border px-2.5 py-0.5 ${i === selected ? "border-[color:var(--accent)] bg-[color:var(--accent)] font-semibold text-white" : "border-[color:var(--border)]"}`}
                        onClick={() => setSelected(i)}
                      >
                        {f.name}
                      </button>
                    ))}
                  </div>
                )}
                {preview.files[selected] && <FileView file={preview.files[selected]} />}
              </section>
            ) : (
              <section aria-label={t.contents}>
                <h3 className="font-semibold">{t.contents}</h3>
                <ul className="list-disc pl-5">
                  {files.map((f, i) => (
                    <li key={i} dir="auto">
                      {f}
                    </li>
                  ))}
                </ul>
              </section>
            )}
            {info.verified ? (
              <p className="flex items-center gap-1.5 text-emerald-800 dark:text-emerald-300">
                <CheckCircle2 size={14} aria-hidden /> {t.intact}
              </p>
            ) : (
              <p className="flex items-center gap-1.5 font-bold text-red-800 dark:text-red-300">
                <AlertTriangle size={14} aria-hidden /> {t.notIntact}
              </p>
            )}
            {saved && (
              <p dir="auto" className="text-emerald-800 dark:text-emerald-300">
                {t.savedTo}
                {saved}
              </p>
            )}
            {error && <p role="alert" className="text-red-700 dark:text-red-300">{error}</p>}
          </>
        )}
        {info && (
          <footer className="flex items-center gap-2">
            <button type="button" className="btn-soft" onClick={p.onClose}>
              {texts.common.close}
            </button>
            <span className="flex-1" />
            {!preview && (
              <button type="button" className="btn-soft" disabled={previewing} onClick={() => void loadPreview()}>
                {previewing && <Loader2 size={14} className="mr-1 inline animate-spin" aria-hidden />}
                {t.preview}
              </button>
            )}
            <button type="button" className={risky ? "btn-soft" : "btn-primary"} disabled={opening} onClick={() => void save()}>
              {opening && <Loader2 size={14} className="mr-1 inline animate-spin" aria-hidden />}
              {risky ? t.saveAnyway : t.saveAs}
            </button>
          </footer>
        )}
      </div>
    </Modal>,
    document.body,
  );
}
