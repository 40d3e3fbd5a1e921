// The offering side of a device link: a QR code and a code for the new device,
// then the comparison code, then the sealed send. A link left pending when the
// view goes is cancelled on the service.
import { useEffect, useRef, useState } from "react";
import { Loader2, QrCode } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { Card } from "../Group";
import { countdown } from "./age";
import { VerificationCode } from "./VerificationCode";

export const LINK_POLL_MS = 2000;

interface Offer {
  linkId: string;
  code: string;
  qrPng: string;
  expiresAt: string;
}

type State = "idle" | "starting" | "waiting" | "verify" | "sending" | "done" | "error";

function remainingSeconds(expiresAt: string, now = Date.now()): number {
  return Math.max(0, Math.round((Date.parse(expiresAt) - now) / 1000));
}

export function AddDeviceSection({ loggedIn }: { loggedIn: boolean }) {
  const t = useTexts().devices;
  const [state, setState] = useState<State>("idle");
  const [offer, setOffer] = useState<Offer | null>(null);
  const [verification, setVerification] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [remaining, setRemaining] = useState(0);
  // Started and not yet sent: cancelled when the view goes.
  const pending = useRef<string | null>(null);

  useEffect(
    () => () => {
      if (pending.current) void api.linkCancel(pending.current).catch(() => undefined);
    },
    [],
  );

  const fail = (text: string) => {
    setError(text);
    setState("error");
  };

  useEffect(() => {
    if (state !== "waiting" || !offer) return;
    let live = true;
    const id = setInterval(() => {
      void (async () => {
        try {
          const check = (await api.linkCheck(offer.linkId)) as { status: string; verification: string | null };
          if (!live) return;
          if (check.status === "joined" && check.verification) {
            setVerification(check.verification);
            setState("verify");
          }
        } catch (e) {
          if (live) fail(errorText(e));
        }
      })();
    }, LINK_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [state, offer]);

  useEffect(() => {
    if ((state !== "waiting" && state !== "verify") || !offer) return;
    const id = setInterval(() => {
      const left = remainingSeconds(offer.expiresAt);
      setRemaining(left);
      if (left === 0) fail(t.add.expired);
    }, 1000);
    return () => clearInterval(id);
  }, [state, offer, t]);

  if (!loggedIn)
    return (
      <Card>
        <Title text={t.add.title} />
        <p className="text-[13px] text-[color:var(--text-secondary)]">{t.add.loginFirst}</p>
      </Card>
    );

  const start = async () => {
    setError(null);
    setVerification(null);
    setState("starting");
    try {
      const o = (await api.linkStart()) as Offer;
      setOffer(o);
      pending.current = o.linkId;
      setRemaining(remainingSeconds(o.expiresAt));
      setState("waiting");
    } catch (e) {
      fail(errorText(e));
    }
  };
  const cancel = () => {
    if (offer) void api.linkCancel(offer.linkId).catch(() => undefined);
    pending.current = null;
    setOffer(null);
    setVerification(null);
    setState("idle");
  };
  const send = async () => {
    if (!offer) return;
    setState("sending");
    try {
      await api.linkSend(offer.linkId);
      pending.current = null;
      setState("done");
    } catch (e) {
      fail(errorText(e));
    }
  };

  return (
    <Card>
      <Title text={t.add.title} />
      {(state === "idle" || state === "error") && (
        <>
          <p className="mb-2 text-[13px] text-[color:var(--text-secondary)]">{t.add.intro}</p>
          {error && (
            <p role="alert" className="mb-2 text-[13px] text-rose-700 dark:text-rose-300">
              {error}
            </p>
          )}
          <button type="button" className="btn-primary" onClick={() => void start()}>
            {t.add.showQr}
          </button>
        </>
      )}
      {state === "starting" && <Loader2 size={16} className="animate-spin" aria-hidden />}
      {state === "waiting" && offer && (
        <div className="flex flex-wrap items-start gap-4">
          <img
            src={offer.qrPng}
            alt={t.add.qrAlt}
            width={200}
            height={200}
            className="rounded bg-white text-[#0b1220]"
            style={{ imageRendering: "pixelated" }}
          />
          <div className="flex min-w-[12rem] flex-1 flex-col gap-2 text-[13px]">
            <p>{t.add.instructions}</p>
            <p data-link-code className="font-mono text-[22px] font-bold tracking-wider">
              {offer.code}
            </p>
            <p role="status" className="flex items-center gap-2 text-[color:var(--text-secondary)]">
              <Loader2 size={14} className="animate-spin" aria-hidden />
              {t.add.waiting(countdown(remaining))}
            </p>
            <div>
              <button type="button" className="btn-soft" onClick={cancel}>
                {t.cancel}
              </button>
            </div>
          </div>
        </div>
      )}
      {state === "verify" && verification && (
        <div className="flex flex-col gap-2 text-[13px]">
          <p>{t.add.mustShow}</p>
          <VerificationCode code={verification} />
          <p className="rounded border border-amber-300 bg-amber-50 p-2 text-amber-800 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-200">
            {t.add.warning}
          </p>
          <div className="flex flex-wrap gap-2">
            <button type="button" className="btn-primary" onClick={() => void send()}>
              {t.add.confirm}
            </button>
            <button type="button" className="btn-soft" onClick={cancel}>
              {t.add.mismatch}
            </button>
          </div>
        </div>
      )}
      {state === "sending" && (
        <p role="status" className="flex items-center gap-2 text-[13px]">
          <Loader2 size={14} className="animate-spin" aria-hidden />
          {t.add.sending}
        </p>
      )}
      {state === "done" && (
        <div className="flex flex-col items-start gap-2 text-[13px]">
          <p role="status" className="text-emerald-700 dark:text-emerald-300">
            {t.add.sent}
          </p>
          <button type="button" className="btn-soft" onClick={() => setState("idle")}>
            {t.add.done}
          </button>
        </div>
      )}
    </Card>
  );
}

function Title({ text }: { text: string }) {
  return (
    <h5 className="mb-1 flex items-center gap-2 text-[14px] font-semibold">
      <QrCode size={15} aria-hidden />
      {text}
    </h5>
  );
}
