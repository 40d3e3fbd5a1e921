// The account key of VeltaTransfert: created once for every verified address,
// published by itself for a newly verified one, replaced on request, moved to
// or received from another device; the old keys kept after a replacement.
import { useEffect, useRef, useState } from "react";
import { Check, KeyRound, Loader2 } from "lucide-react";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { confirm } from "../../lib/confirm";
import { fingerprintShort, useServiceAccountStore } from "../../stores/serviceAccount";
import { Card } from "../Group";
import { KeyReceiveFlow } from "./KeyReceiveFlow";
import { KeySendForm } from "./KeySendForm";
import { OldKeys } from "./OldKeys";

type Mode = "none" | "send" | "receive";

export function AccountKeyPanel() {
  const t = useTexts().transfer;
  const loggedIn = useServiceAccountStore((s) => s.directory?.loggedIn ?? false);
  const accountKey = useServiceAccountStore((s) => s.accountKey);
  const accountKeyError = useServiceAccountStore((s) => s.accountKeyError);
  const identities = useServiceAccountStore((s) => s.identities);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>("none");
  // The unpublished addresses last acted on, for the automatic publication.
  const lastSignature = useRef("");
  const onDevice = accountKey?.onDevice ?? false;

  useEffect(() => {
    const store = useServiceAccountStore.getState();
    void store.load();
    void store.loadDirectory();
  }, []);
  useEffect(() => setMode("none"), [onDevice]);

  const setup = async (replace: boolean) => {
    setWorking(true);
    setError(null);
    try {
      await useServiceAccountStore.getState().setupAccountKey(replace);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  useEffect(() => {
    if (!accountKey?.onDevice) return;
    const signature = accountKey.addresses
      .filter((a) => !a.published)
      .map((a) => a.email)
      .join(",");
    if (signature && signature !== lastSignature.current) {
      lastSignature.current = signature;
      void setup(false);
    }
  }, [accountKey]);

  const replace = async () => {
    if (await confirm(t.key.replaceConfirm, { title: t.key.replaceTitle, kind: "warning" })) await setup(true);
  };

  const holder = accountKey?.keyFingerprint ? identities.find((i) => i.keyFingerprint === accountKey.keyFingerprint) : undefined;

  const body = () => {
    if (!loggedIn) return <p className="text-[13px] text-[color:var(--text-secondary)]">{t.key.loginFirst}</p>;
    if (!accountKey && accountKeyError)
      return (
        <p role="alert" className="text-[13px] text-rose-700 dark:text-rose-300">
          {t.key.statusUnreadable(accountKeyError)}{" "}
          <button type="button" className="underline" onClick={() => void useServiceAccountStore.getState().loadAccountKey()}>
            {t.common.retry}
          </button>
        </p>
      );
    if (!accountKey) return <Loader2 size={16} className="animate-spin" aria-hidden />;
    if (!accountKey.published)
      return (
        <div className="flex flex-col items-start gap-2 text-[13px]">
          <p className="text-[color:var(--text-secondary)]">{t.key.intro}</p>
          <button
            type="button"
            className="btn-primary"
            disabled={working || accountKey.addresses.length === 0}
            onClick={() => void setup(false)}
          >
            {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
            {t.key.create}
          </button>
          {accountKey.addresses.length === 0 && <p className="text-[12.5px]">{t.key.verifyFirst}</p>}
        </div>
      );
    if (accountKey.onDevice)
      return (
        <div className="flex flex-col gap-2 text-[13px]">
          <p data-key-fingerprint className="font-mono">
            {fingerprintShort(accountKey.keyFingerprint ?? "")}
          </p>
          <ul className="flex flex-wrap gap-1.5" aria-label={t.key.title}>
            {accountKey.addresses.map((a) => (
              <li
                key={a.email}
                data-published={a.published}
                className={`flex items-center gap-1 rounded-full border px-2 py-0.5 text-[12px] ${
                  a.published
                    ? "border-emerald-300 bg-emerald-50 text-emerald-800 dark:border-emerald-700 dark:bg-emerald-950 dark:text-emerald-200"
                    : "border-[color:var(--border-subtle)]"
                }`}
              >
                {a.published ? <Check size={12} aria-hidden /> : <Loader2 size={12} className="animate-spin" aria-hidden />}
                {a.email}
              </li>
            ))}
          </ul>
          {mode === "send" && holder ? (
            <KeySendForm fingerprint={holder.fingerprint} onClose={() => setMode("none")} />
          ) : (
            <div className="flex flex-wrap gap-2">
              <button type="button" className="btn-soft" disabled={!holder} onClick={() => setMode("send")}>
                {t.key.sendToDevice}
              </button>
              <button type="button" className="btn-soft text-rose-700 dark:text-rose-300" disabled={working} onClick={() => void replace()}>
                {t.key.replace}
              </button>
            </div>
          )}
        </div>
      );
    return (
      <div className="flex flex-col gap-2 text-[13px]">
        <p className="text-[color:var(--text-secondary)]">{t.key.elsewhere}</p>
        {mode === "receive" ? (
          <KeyReceiveFlow
            onDone={() => {
              setMode("none");
              void useServiceAccountStore.getState().loadAccount();
            }}
            onCancel={() => setMode("none")}
          />
        ) : (
          <div className="flex flex-wrap gap-2">
            <button type="button" className="btn-primary" onClick={() => setMode("receive")}>
              {t.key.receiveHere}
            </button>
            <button type="button" className="btn-soft text-rose-700 dark:text-rose-300" disabled={working} onClick={() => void replace()}>
              {t.key.replace}
            </button>
          </div>
        )}
      </div>
    );
  };

  return (
    <>
      <Card>
        <h5 className="mb-2 flex items-center gap-2 text-[14px] font-semibold">
          <KeyRound size={15} aria-hidden />
          {t.key.title}
          {onDevice && (
            <span className="rounded-full bg-[color:var(--privacy-soft)] px-2 py-0.5 text-[11px] text-[color:var(--privacy)]">
              {t.key.hybridPqc}
            </span>
          )}
        </h5>
        {body()}
        {working && accountKey?.published && (
          <p role="status" className="mt-2 text-[12.5px] text-[color:var(--text-secondary)]">
            {t.key.publishing}
          </p>
        )}
        {error && (
          <p role="alert" className="mt-2 text-[13px] text-rose-700 dark:text-rose-300">
            {error}
          </p>
        )}
      </Card>
      {loggedIn && <OldKeys />}
    </>
  );
}
