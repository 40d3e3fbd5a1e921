// The personal S/MIME certificates: listed, imported from a .p12 file, removed.
import { useCallback, useEffect, useRef, useState } from "react";
import { ShieldCheck, Trash2 } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { confirm } from "../../lib/confirm";
import { useTexts } from "../../i18n/texts";
import { localeTag } from "../../i18n/languages";
import { useLanguageStore } from "../../i18n/store";
import { fingerprintText } from "../../reader/security";
import { toast } from "../../stores/toasts";
import { Card, SettingsGroup } from "../Group";
import { certificateTitle, isExpired, readAsBase64, type Certificate } from "./certificate";

export function CertificatesGroup() {
  const t = useTexts().security.certificates;
  const locale = useLanguageStore((s) => s.locale);
  const [list, setList] = useState<Certificate[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [password, setPassword] = useState("");
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const reload = useCallback(async () => {
    try {
      setList(((await api.smimeCertificates()) ?? []) as Certificate[]);
      setError(null);
    } catch (e) {
      setList([]);
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  const date = (s: number) => new Date(s * 1000).toLocaleDateString(localeTag(locale), { day: "numeric", month: "long", year: "numeric" });

  const remove = async (c: Certificate) => {
    const title = certificateTitle(c);
    if (!(await confirm(t.removeConfirm(title), { kind: "warning" }))) return;
    try {
      await api.smimeDelete(c.fingerprint);
      toast(t.removed);
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    }
    await reload();
  };

  const doImport = async () => {
    if (!file) return;
    setImporting(true);
    setImportError(null);
    try {
      const b64 = await readAsBase64(file);
      const cert = (await api.smimeImport(b64, password)) as Certificate;
      toast(t.imported(certificateTitle(cert)));
      setFile(null);
      setPassword("");
      if (input.current) input.current.value = "";
      await reload();
    } catch (e) {
      setImportError(errorText(e));
    } finally {
      setImporting(false);
    }
  };

  const now = Date.now() / 1000;
  return (
    <SettingsGroup title={t.title}>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.help}</p>
      {error && (
        <p role="alert" dir="auto" className="text-[13px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
      {list.length === 0 && !error && <p className="text-[13px] text-[color:var(--text-secondary)]">{t.none}</p>}
      {list.map((c) => {
        const title = certificateTitle(c);
        const rows: [string, string, boolean?][] = [];
        if (c.subject) rows.push([t.holder, c.subject]);
        if (c.emails?.length) rows.push([t.address, c.emails.join(", ")]);
        if (c.issuer) rows.push([t.issuer, c.issuer]);
        if (typeof c.validFrom === "number" && typeof c.validUntil === "number")
          rows.push([t.validity, t.range(date(c.validFrom), date(c.validUntil)) + (isExpired(c, now) ? t.expired : "")]);
        rows.push([t.fingerprint, fingerprintText(c.fingerprint), true]);
        return (
          <Card key={c.fingerprint}>
            <div data-certificate={c.fingerprint} className="flex items-start gap-3">
              <ShieldCheck size={20} className="text-emerald-600" aria-hidden />
              <div className="min-w-0 flex-1">
                <p dir="auto" className="font-semibold">
                  {title}
                </p>
                <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-3 text-[12.5px]">
                  {rows.map(([k, v, mono]) => (
                    <div key={k} className="contents">
                      <dt className="text-[color:var(--text-tertiary)]">{k}</dt>
                      <dd dir="auto" className={mono ? "break-all font-mono" : ""}>
                        {v}
                      </dd>
                    </div>
                  ))}
                </dl>
              </div>
              <button type="button" className="btn-ghost" aria-label={t.removeLabel(title)} onClick={() => void remove(c)}>
                <Trash2 size={14} aria-hidden />
              </button>
            </div>
          </Card>
        );
      })}
      <Card className="flex flex-col gap-2 text-[13px]">
        <label className="btn-soft self-start cursor-pointer">
          {file ? t.chooseAnother : t.choose}
          <input ref={input} type="file" className="sr-only" accept=".p12,.pfx,application/x-pkcs12" onChange={(e) => setFile(e.target.files?.[0] ?? null)} />
        </label>
        {file && (
          <>
            <p dir="auto" data-file="">{file.name}</p>
            <input className="input" type="password" autoComplete="off" aria-label={t.password} placeholder={t.password} value={password} onChange={(e) => setPassword(e.target.value)} />
            <button type="button" className="btn-primary self-start" disabled={importing} onClick={() => void doImport()}>
              {importing ? t.importing : t.import}
            </button>
          </>
        )}
        {importError && (
          <p role="alert" dir="auto" className="text-rose-700 dark:text-rose-300">
            {importError}
          </p>
        )}
      </Card>
    </SettingsGroup>
  );
}
