// An end-to-end encrypted transfer package made from chosen files, attached to the message.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { Modal } from "../app/Modal";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { dialog, path } from "../ipc/plugins";
import { useServiceAccountStore, type VltrIdentityView } from "../stores/serviceAccount";
import { useUiStore } from "../stores/ui";
import { baseName, type AttachmentEntry } from "./message";

/**
 * The identities that may sign: those of the account key when one is known (a package
 * signed by a stray key would not be confirmed by the directory), else every one.
 */
export function signerChoices(identities: readonly VltrIdentityView[], accountKeyFingerprint: string | null | undefined) {
  if (!accountKeyFingerprint) return [...identities];
  return identities.filter((i) => i.keyFingerprint === accountKeyFingerprint);
}

/** The package's file name as the recipient sees it. */
export function packageName(files: readonly string[], multi: (n: number) => string): string {
  if (files.length !== 1) return multi(files.length);
  const name = baseName(files[0]);
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}.vltr`;
}

/**
 * Where the package is written: a folder of the application's own cache, under a random
 * name. The shared temporary folder would let another local user plant a file or a link there.
 */
export async function packageOutputPath(): Promise<string> {
  const cache = await path.appCacheDir();
  return path.join(cache, "outgoing-transfers", `${crypto.randomUUID()}.vltr`);
}

export function TransferDialog(p: { firstTo: string; onClose: () => void; onAttach: (a: AttachmentEntry) => void }) {
  const t = useTexts().transfer.compose;
  const [files, setFiles] = useState<string[]>([]);
  const [recipients, setRecipients] = useState<string[]>([]);
  const [typed, setTyped] = useState(p.firstTo);
  const store = useServiceAccountStore();
  const accountKeyFingerprint = store.accountKey?.keyFingerprint ?? store.account?.key?.keyFingerprint ?? null;
  const identities = store.loaded ? signerChoices(store.identities, accountKeyFingerprint) : null;
  const [chosen, setSigner] = useState<string>("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const signer = identities?.some((i) => i.fingerprint === chosen) ? chosen : (identities?.[0]?.fingerprint ?? "");

  useEffect(() => {
    const s = useServiceAccountStore.getState();
    void s.load(true);
    void s.loadDirectory();
  }, []);

  const choose = async () => {
    try {
      const picked = await dialog.open({ multiple: true });
      const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
      setFiles((f) => [...f, ...paths.filter((x) => !f.includes(x))]);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const add = () => {
    const a = typed.trim().toLowerCase();
    if (!a.includes("@")) return setError(t.invalidEmail);
    if (recipients.includes(a)) return setError(t.duplicate);
    setError(null);
    setRecipients((r) => [...r, a]);
    setTyped("");
  };

  const submit = async () => {
    if (!signer) return setError(t.chooseSigner);
    setWorking(true);
    setError(null);
    try {
      const bundles: unknown[] = [];
      for (const r of recipients) {
        const found = (await api.lookupRecipient(r)) as { bundles?: unknown[] } | null;
        bundles.push(...(found?.bundles ?? []));
      }
      const name = packageName(files, t.multiFileName);
      const output = await packageOutputPath();
      await api.createTransferPackage(files, bundles, signer, output);
      p.onAttach({ name, mime: "application/octet-stream", path: output, size: 0 });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  const ready = files.length > 0 && recipients.length > 0 && signer !== "" && !working;

  // On the document itself: the composer's panel clips and stacks what it holds.
  return createPortal(
    <Modal open onClose={p.onClose} label={t.title} panelClass="w-[32rem] max-w-full rounded-xl bg-[color:var(--surface)] p-5 shadow-2xl">
      <div className="flex flex-col gap-3 text-[13px]">
        <header className="flex items-start justify-between">
          <div>
            <h2 className="text-[16px] font-bold">{t.title}</h2>
            <p className="opacity-80">{t.subtitle}</p>
          </div>
          <button type="button" aria-label={t.close} onClick={p.onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <section>
          <h3 className="label">1. {t.files}</h3>
          <button type="button" className="btn-soft" onClick={() => void choose()}>{t.chooseFiles}</button>
          <ul>
            {files.map((f) => (
              <li key={f} className="flex items-center gap-1">
                {baseName(f)}
                <button type="button" aria-label={`${t.remove} ${baseName(f)}`} onClick={() => setFiles((l) => l.filter((x) => x !== f))}>
                  <X size={12} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        </section>
        <section>
          <h3 className="label">2. {t.recipients}</h3>
          <div className="flex gap-2">
            <input
              className="input flex-1"
              aria-label={t.recipients}
              placeholder={t.recipientPlaceholder}
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  add();
                }
              }}
            />
            <button type="button" className="btn-soft" onClick={add}>{t.add}</button>
          </div>
          <ul>
            {recipients.map((r) => (
              <li key={r} className="flex items-center gap-1">
                {r}
                <button type="button" aria-label={`${t.remove} ${r}`} onClick={() => setRecipients((l) => l.filter((x) => x !== r))}>
                  <X size={12} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        </section>
        <section>
          <h3 className="label">3. {t.signedBy}</h3>
          {identities === null ? (
            <span role="status" className="animate-pulse">…</span>
          ) : identities.length === 0 ? (
            <p>{t.noKey}</p>
          ) : (
            <select className="input" aria-label={t.signedBy} value={signer} onChange={(e) => setSigner(e.target.value)}>
              {identities.map((i) => (
                <option key={i.fingerprint} value={i.fingerprint}>
                  {i.email || i.fingerprint}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="hit ml-2" onClick={() => useUiStore.getState().openSettings("account")}>
            {t.manageKeys}
          </button>
        </section>
        {error && <p role="alert" className="text-red-700">{error}</p>}
        <button type="button" className="btn-primary self-end" disabled={!ready} onClick={() => void submit()}>
          {t.submit}
        </button>
      </div>
    </Modal>,
    document.body,
  );
}
