// The receiving half of a key transfer: a pairing code to type on the device
// that has the key, then a poll until the key is installed. No time limit; a
// cancel or leaving the view stops the poll and drops late answers.
import { useEffect, useState } from "react";
import { Check, Copy, Loader2 } from "lucide-react";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useServiceAccountStore, type KeyTransferStart } from "../../stores/serviceAccount";

export const KEY_POLL_MS = 2500;
const COPIED_MS = 1500;

type State = "starting" | "waiting" | "installing" | "error";

export function KeyReceiveFlow({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const t = useTexts().devices;
  const [state, setState] = useState<State>("starting");
  const [start, setStart] = useState<KeyTransferStart | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    useServiceAccountStore
      .getState()
      .startKeyTransfer()
      .then((s) => {
        if (!live) return;
        setStart(s);
        setState("waiting");
      })
      .catch((e) => {
        if (!live) return;
        setError(errorText(e));
        setState("error");
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (state !== "waiting" || !start) return;
    let live = true;
    // Ticks without waiting for a running poll; the first answer that ends it clears the interval.
    const id = setInterval(() => {
      useServiceAccountStore
        .getState()
        .pollKeyTransfer(start.pairingId)
        .then((answer) => {
          if (!live || answer === null || answer === undefined) return;
          live = false;
          clearInterval(id);
          setState("installing");
          onDone();
        })
        .catch((e) => {
          if (!live) return;
          live = false;
          clearInterval(id);
          setError(errorText(e));
          setState("error");
        });
    }, KEY_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [state, start, onDone]);

  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(id);
  }, [copied]);

  const copy = async () => {
    if (!start) return;
    try {
      await navigator.clipboard.writeText(start.code);
      setCopied(true);
    } catch {
      // The code stays on screen to be typed.
    }
  };

  return (
    <div className="mt-2 flex flex-col gap-2 rounded-lg border border-[color:var(--border-subtle)] p-3 text-[13px]" data-key-receive>
      {state === "starting" && (
        <p role="status" className="flex items-center gap-2">
          <Loader2 size={14} className="animate-spin" aria-hidden />
          {t.keyReceive.preparing}
        </p>
      )}
      {state === "waiting" && start && (
        <>
          <p>
            {t.keyReceive.onYourBefore}
            <strong>{t.keyReceive.otherDevice}</strong>
            {t.keyReceive.alreadySetUp}
            <em>{t.keyReceive.path}</em>
            {t.keyReceive.enterCode}
          </p>
          <div className="flex items-center gap-2">
            <span data-key-code className="font-mono text-[24px] font-bold tracking-[0.15em]">
              {start.code}
            </span>
            <button type="button" className="btn-ghost" title={t.keyReceive.copy} aria-label={t.keyReceive.copy} onClick={() => void copy()}>
              {copied ? <Check size={16} aria-hidden /> : <Copy size={16} aria-hidden />}
            </button>
          </div>
          <p role="status" className="flex items-center gap-2 text-[color:var(--text-secondary)]">
            <Loader2 size={14} className="animate-spin" aria-hidden />
            {t.keyReceive.waiting}
          </p>
        </>
      )}
      {state === "installing" && <p role="status">{t.keyReceive.installing}</p>}
      {state === "error" && error && (
        <p role="alert" className="text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
      <div>
        <button type="button" className="btn-soft" onClick={onCancel}>
          {t.cancel}
        </button>
      </div>
    </div>
  );
}
