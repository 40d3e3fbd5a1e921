// The sending half of a key transfer: the code the new device shows, and the
// identity sealed to that pairing only.
import { useState } from "react";
import { Loader2 } from "lucide-react";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { fingerprintShort, useServiceAccountStore } from "../../stores/serviceAccount";

export function KeySendForm({ fingerprint, title, onClose }: { fingerprint?: string; title?: string; onClose: () => void }) {
  const texts = useTexts();
  const t = texts.devices;
  const identities = useServiceAccountStore((s) => s.identities);
  const [chosen, setChosen] = useState(fingerprint ?? identities[0]?.fingerprint ?? "");
  const [code, setCode] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const heading = title ?? (fingerprint ? t.keySend.accountKeyTitle : t.keySend.anyKeyTitle);

  if (!fingerprint && identities.length === 0) return <p className="text-[13px]">{t.keySend.noKey}</p>;
  if (sent)
    return (
      <div className="flex flex-col items-start gap-2 text-[13px]">
        <p role="status" className="text-emerald-700 dark:text-emerald-300">
          {t.keySend.sent}
        </p>
        <button type="button" className="btn-soft" onClick={onClose}>
          {t.close}
        </button>
      </div>
    );

  const send = async () => {
    if (!code.trim() || !chosen || sending) return;
    setSending(true);
    setError(null);
    try {
      await useServiceAccountStore.getState().sendKeyTransfer(code.trim(), chosen);
      setSent(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="mt-2 flex flex-col gap-2 rounded-lg border border-[color:var(--border-subtle)] p-3 text-[13px]" data-key-send>
      <h6 className="font-semibold">{heading}</h6>
      {!fingerprint && (
        <label className="flex flex-col gap-1">
          {t.keySend.keyLabel}
          <select className="input" value={chosen} onChange={(e) => setChosen(e.target.value)}>
            {identities.map((i) => (
              <option key={i.fingerprint} value={i.fingerprint}>
                {i.email} · {fingerprintShort(i.fingerprint)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="flex flex-col gap-1">
        {t.keySend.codeLabel}
        <input
          className="input font-mono tracking-widest"
          placeholder="XXXXX-XXXXX"
          autoFocus
          value={code}
          onChange={(e) => setCode(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void send();
          }}
        />
      </label>
      {error && (
        <p role="alert" className="text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <button type="button" className="btn-soft" disabled={sending} onClick={onClose}>
          {t.cancel}
        </button>
        <button type="button" className="btn-primary" disabled={sending || !code.trim() || !chosen} onClick={() => void send()}>
          {sending && <Loader2 size={14} className="animate-spin" aria-hidden />}
          {t.keySend.send}
        </button>
      </div>
    </div>
  );
}
