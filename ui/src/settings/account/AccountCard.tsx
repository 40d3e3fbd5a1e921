// The signed-in account: its addresses, verified or to verify, and adding one,
// verified by code or automatically; sign-out.
import { useState } from "react";
import { Loader2, Plus } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useServiceAccountStore, type CodeRequestAnswer } from "../../stores/serviceAccount";
import { Card } from "../Group";
import { useAutoVerify } from "./accountHooks";

interface PendingAddress {
  email: string;
  devToken: string | null;
  auto: boolean;
}

export function AccountCard() {
  const t = useTexts().transfer;
  const account = useServiceAccountStore((s) => s.account);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState<string | null>(null);  // the action running: "add", "verify" or an address
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingAddress | null>(null);
  const [code, setCode] = useState("");
  const store = useServiceAccountStore.getState;

  const follow = (a: CodeRequestAnswer) => {
    setPending({ email: a.email, devToken: a.verifyToken ?? null, auto: a.autoVerify });
    setCode(a.verifyToken ?? "");
  };

  const run = async (what: string, action: () => Promise<void>) => {
    setError(null);
    setBusy(what);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const add = () => {
    const address = input.trim().toLowerCase();
    if (!address.includes("@")) {
      setError(t.account.invalidAddress);
      return;
    }
    void run("add", async () => {
      follow(await store().addAddress(address));
      setInput("");
    });
  };

  useAutoVerify(pending?.email ?? null, pending?.auto === true, (e) => {
    if (e.verified) {
      setPending(null);
      void store().loadAccount();
    } else {
      setPending((p) => (p ? { ...p, auto: false } : p));
      setError(t.auth.autoVerifyFailed(e.error ?? t.common.unknownError));
    }
  });

  return (
    <Card className="flex flex-col gap-3">
      <div className="flex items-baseline justify-between gap-2">
        <h5 className="text-[15px] font-semibold">{t.account.title}</h5>
        <button type="button" className="btn-ghost text-[13px]" onClick={() => void store().logout().catch(() => undefined)}>
          {t.account.logout}
        </button>
      </div>
      <ul className="flex flex-col gap-1.5">
        {(account?.addresses ?? []).map((a) => (
          <li key={a.email} className="flex items-center justify-between gap-2 text-[13.5px]">
            <span className="min-w-0 truncate" dir="auto">
              {a.email}
            </span>
            {a.verified ? (
              <span className="rounded-full bg-emerald-100 px-2 py-0.5 text-[12px] text-emerald-800 dark:bg-emerald-900 dark:text-emerald-100">
                {t.account.verified}
              </span>
            ) : (
              <button
                type="button"
                className="btn-soft text-[12px]"
                title={t.account.sendCodeTitle}
                disabled={busy !== null || pending?.email === a.email}
                onClick={() => void run(a.email, async () => follow((await api.directoryResendCode(a.email)) as CodeRequestAnswer))}
              >
                {busy === a.email && <Loader2 size={12} className="animate-spin" aria-hidden />}
                {t.account.toVerify}
              </button>
            )}
          </li>
        ))}
      </ul>
      {pending ? (
        <div className="flex flex-col gap-2 rounded-lg bg-[color:var(--bg-surface-alt)] p-3">
          {pending.auto && (
            <p role="status" className="flex items-start gap-2 text-[13px]">
              <Loader2 size={14} className="mt-0.5 shrink-0 animate-spin" aria-hidden />
              {t.auth.autoNote(pending.email)}
            </p>
          )}
          <p className="text-[13px]">
            {pending.auto ? t.auth.orTypeIt : t.account.codeSentTo(pending.email)}
            {pending.devToken && ` (${t.auth.devToken(pending.devToken)})`}
          </p>
          <div className="flex gap-2">
            <input className="input w-40 font-mono" aria-label={t.auth.codeLabel} placeholder="123456" value={code} onChange={(e) => setCode(e.target.value)} />
            <button
              type="button"
              className="btn-primary"
              disabled={busy !== null || code.trim() === ""}
              onClick={() =>
                void run("verify", async () => {
                  await store().verify(pending.email, code.trim());
                  setPending(null);
                })
              }
            >
              {busy === "verify" && <Loader2 size={14} className="animate-spin" aria-hidden />}
              {t.common.verify}
            </button>
          </div>
        </div>
      ) : (
        <div className="flex gap-2">
          <input
            className="input min-w-0 flex-1"
            type="email"
            aria-label={t.account.addPlaceholder}
            placeholder={t.account.addPlaceholder}
            value={input}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && add()}
          />
          <button type="button" className="btn-soft" disabled={busy !== null} onClick={add}>
            {busy === "add" ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <Plus size={14} aria-hidden />}
            {t.account.addAddress}
          </button>
        </div>
      )}
      {error && (
        <p role="alert" dir="auto" className="text-[13px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
    </Card>
  );
}
