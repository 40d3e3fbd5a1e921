// Below the account: the key backup for a new device, the password change,
// the data export and the account's deletion.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { saveFile } from "../../lib/saveFile";
import { useTexts } from "../../i18n/texts";
import { toast } from "../../stores/toasts";
import { useAccountKeyOnDevice, useServiceAccountStore, type KeyBackupStatus } from "../../stores/serviceAccount";
import { Card } from "../Group";
import { exportFileName, newPasswordProblem } from "./accountRules";

function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" dir="auto" className="text-[13px] text-rose-700 dark:text-rose-300">
      {text}
    </p>
  );
}

export function KeyBackupSection() {
  const t = useTexts().transfer;
  const lastKeyRestore = useServiceAccountStore((s) => s.lastKeyRestore);
  const keyHere = useAccountKeyOnDevice();
  const [status, setStatus] = useState<KeyBackupStatus | null>(null);
  const [password, setPassword] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const read = async () => {
    try {
      setStatus((await api.keyBackupStatus()) as KeyBackupStatus);
    } catch {
      setStatus(null);
    }
  };
  useEffect(() => {
    void read();
  }, [lastKeyRestore, keyHere]);

  const restored = lastKeyRestore?.outcome === "restored";
  const failed = lastKeyRestore?.outcome === "error";
  if (!status && !restored && !failed) return null;

  const enable = async () => {
    setWorking(true);
    setError(null);
    try {
      await api.keyBackupEnable(password);
      setPassword("");
      await read();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <Card className="flex flex-col gap-2 text-[13px]">
      <h5 className="text-[14px] font-semibold">{t.backup.title}</h5>
      {restored && <p role="status">{t.backup.restored}</p>}
      {failed && (
        <p role="alert" dir="auto" className="text-rose-700 dark:text-rose-300">
          {lastKeyRestore?.detail}
        </p>
      )}
      {status?.saved ? (
        <p>{t.backup.saved}</p>
      ) : status?.keyHere ? (
        <>
          <p>{t.backup.intro}</p>
          <div className="flex gap-2">
            <input className="input min-w-0 flex-1" type="password" aria-label={t.backup.password} placeholder={t.backup.password} value={password} onChange={(e) => setPassword(e.target.value)} />
            <button type="button" className="btn-primary" disabled={working || password === ""} onClick={() => void enable()}>
              {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
              {t.backup.enable}
            </button>
          </div>
          <ErrorLine text={error} />
        </>
      ) : (
        !restored && <p>{t.backup.noKey}</p>
      )}
    </Card>
  );
}

export function PasswordSection() {
  const t = useTexts().transfer;
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [revoke, setRevoke] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  const submit = async () => {
    const problem = newPasswordProblem(next, again);
    if (problem) {
      setError(t.password[problem]);
      return;
    }
    setWorking(true);
    setError(null);
    try {
      const revoked = await api.directoryChangePassword(current, next, revoke);
      setCurrent("");
      setNext("");
      setAgain("");
      setRevoke(false);
      setOpen(false);
      setDone(revoke ? t.password.changedRevoked(Number(revoked)) : t.password.changedKeep);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <Card className="flex flex-col gap-2 text-[13px]">
      <button
        type="button"
        className="btn-ghost self-start"
        onClick={() => {
          setOpen(true);
          setDone(null);
        }}
      >
        {t.password.change}
      </button>
      {done && <p className="text-emerald-700 dark:text-emerald-300">{done}</p>}
      {open && (
        <div className="flex flex-col gap-2">
          <input className="input" type="password" autoFocus aria-label={t.password.current} placeholder={t.password.current} value={current} onChange={(e) => setCurrent(e.target.value)} />
          <input className="input" type="password" aria-label={t.password.next} placeholder={t.password.next} value={next} onChange={(e) => setNext(e.target.value)} />
          <input className="input" type="password" aria-label={t.password.again} placeholder={t.password.again} value={again} onChange={(e) => setAgain(e.target.value)} />
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={revoke} onChange={(e) => setRevoke(e.target.checked)} />
            {t.password.revokeOthers}
          </label>
          <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.password.revokeHint}</p>
          <ErrorLine text={error} />
          <div className="flex gap-2">
            <button type="button" className="btn-primary" disabled={working || current === "" || next === ""} onClick={() => void submit()}>
              {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
              {t.password.change}
            </button>
            <button type="button" className="btn-ghost" onClick={() => setOpen(false)}>
              {t.common.cancel}
            </button>
          </div>
        </div>
      )}
    </Card>
  );
}

export function ExportSection() {
  const t = useTexts().transfer;
  const [working, setWorking] = useState(false);
  const run = async () => {
    setWorking(true);
    try {
      const text = await api.exportMyData();
      await saveFile({
        defaultName: exportFileName(new Date()),
        title: t.exportData.title,
        filters: [{ name: "JSON", extensions: ["json"] }],
        content: { text },
        savedText: t.exportData.saved,
        failedText: t.exportData.failed,
      });
    } catch (e) {
      toast(t.exportData.failed(errorText(e)), { tone: "error" });
    } finally {
      setWorking(false);
    }
  };
  return (
    <Card className="flex flex-col gap-1 text-[13px]">
      <button type="button" className="btn-ghost self-start" disabled={working} onClick={() => void run()}>
        {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
        {t.exportData.button}
      </button>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.exportData.hint}</p>
    </Card>
  );
}

export function DeleteSection() {
  const t = useTexts().transfer;
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    setWorking(true);
    setError(null);
    try {
      await api.directoryDeleteAccount(password);
      await useServiceAccountStore.getState().loadDirectory();
    } catch (e) {
      setError(errorText(e));
      setWorking(false);
    }
  };
  return (
    <Card className="flex flex-col gap-2 text-[13px]">
      <button type="button" className="btn-ghost self-start text-rose-700 dark:text-rose-300" onClick={() => setOpen(true)}>
        {t.deleteAccount.button}
      </button>
      {open && (
        <div className="flex flex-col gap-2 rounded-lg border border-rose-400 p-3">
          <p>{t.deleteAccount.warning}</p>
          <input className="input" type="password" autoFocus aria-label={t.deleteAccount.password} placeholder={t.deleteAccount.password} value={password} onChange={(e) => setPassword(e.target.value)} />
          <ErrorLine text={error} />
          <div className="flex gap-2">
            <button type="button" className="btn-primary bg-rose-700 hover:bg-rose-800" disabled={working || password === ""} onClick={() => void submit()}>
              {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
              {t.deleteAccount.confirm}
            </button>
            <button type="button" className="btn-ghost" onClick={() => setOpen(false)}>
              {t.common.cancel}
            </button>
          </div>
        </div>
      )}
    </Card>
  );
}
