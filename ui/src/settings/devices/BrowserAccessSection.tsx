// Browser access: this device serves the mailbox to a web browser over the
// encrypted bridge, after the user typed the browser's code and compared the
// verification code. The session lives in the page's bridge host store, so it
// outlives this view.
import { useEffect, useReducer, useState } from "react";
import { format } from "date-fns";
import { Globe, Loader2 } from "lucide-react";
import { useBridgeHostStore } from "../../bridge/bridgeHostStore";
import { dateLocale } from "../../i18n/format";
import { useTexts, type Dictionary } from "../../i18n/texts";
import { Card } from "../Group";
import { VerificationCode } from "./VerificationCode";

/** Where the browser client is opened; the maker's web-client host. */
export const WEB_CLIENT_ADDRESS = "web.tarnwick.eu";
const REDRAW_MS = 30000;

export function activityAge(t: Dictionary["web"]["sessions"], lastActivity: number, nowMs = Date.now()): string {
  const seconds = (nowMs - lastActivity) / 1000;
  if (seconds < 60) return t.justNow;
  if (seconds < 3600) return t.minutesAgo(Math.round(seconds / 60));
  return t.hoursAgo(Math.round(seconds / 3600));
}

/** An end reason or an error that names one, as its sentence; else none. */
export function endReasonText(t: Dictionary["web"]["sessions"], key: string | null | undefined): string | null {
  return key && Object.prototype.hasOwnProperty.call(t.end, key) ? t.end[key] : null;
}

export function BrowserAccessSection({ loggedIn }: { loggedIn: boolean }) {
  const t = useTexts().web.sessions;
  const snapshot = useBridgeHostStore((s) => s.snapshot);
  const error = useBridgeHostStore((s) => s.error);
  const [text, setText] = useState("");
  const [connecting, setConnecting] = useState(false);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const state = snapshot?.state;

  useEffect(() => {
    if (state !== "active") return;
    const id = setInterval(redraw, REDRAW_MS);
    return () => clearInterval(id);
  }, [state]);

  const title = (
    <h5 className="mb-1 flex items-center gap-2 text-[14px] font-semibold">
      <Globe size={15} aria-hidden />
      {t.title}
    </h5>
  );
  if (!loggedIn)
    return (
      <Card>
        {title}
        <p className="text-[13px] text-[color:var(--text-secondary)]">{t.signInFirst}</p>
      </Card>
    );

  const submit = async () => {
    const input = text.trim();
    if (!input) return;
    setConnecting(true);
    try {
      await useBridgeHostStore.getState().connect(input);
    } finally {
      setConnecting(false);
      setText("");
    }
  };
  const store = useBridgeHostStore.getState();

  const body = () => {
    if (state === "connecting" || state === "waiting_web")
      return (
        <p role="status" className="flex items-center gap-2">
          <Loader2 size={14} className="animate-spin" aria-hidden />
          {t.connecting}
        </p>
      );
    if (state === "verifying" && snapshot?.verification)
      return (
        <div className="flex flex-col gap-2">
          <p>
            {t.verifyBefore}
            <strong>{t.verifyStrong}</strong>
            {t.verifyAfter}
          </p>
          <VerificationCode code={snapshot.verification} />
          <div className="flex flex-wrap gap-2">
            <button type="button" className="btn-primary" onClick={() => store.accept(false)}>
              {t.allow}
            </button>
            <button type="button" className="btn-soft" onClick={() => store.accept(true)}>
              {t.readOnly}
            </button>
            <button type="button" className="btn-soft" onClick={() => store.refuse()}>
              {t.refuse}
            </button>
          </div>
        </div>
      );
    if (state === "active" && snapshot)
      return (
        <div className="flex flex-col items-start gap-1">
          <p className="font-semibold text-emerald-700 dark:text-emerald-300">{t.connected(snapshot.readOnly)}</p>
          <p className="text-[12.5px] text-[color:var(--text-secondary)]">
            {t.activity(format(new Date(snapshot.startedAt), "HH:mm", { locale: dateLocale() }), activityAge(t, snapshot.lastActivity))}
          </p>
          <button type="button" className="btn-soft mt-1 text-rose-700 dark:text-rose-300" onClick={() => store.revoke()}>
            {t.revoke}
          </button>
        </div>
      );
    const shownError = error ? (endReasonText(t, error) ?? error) : null;
    return (
      <div className="flex flex-col gap-2">
        {state === "ended" && (
          <div className="flex items-center gap-2">
            <p role="status">{endReasonText(t, snapshot?.endReason) ?? t.ended}</p>
            <button type="button" className="btn-soft" onClick={() => store.clear()}>
              {t.ok}
            </button>
          </div>
        )}
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <label htmlFor="web-code">{t.codeLabel}</label>
          <div className="flex gap-2">
            <input
              id="web-code"
              className="input min-w-0 flex-1 font-mono tracking-widest"
              placeholder="XXXX-XXXX"
              autoCapitalize="characters"
              autoComplete="off"
              spellCheck={false}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
            <button type="submit" className="btn-primary" disabled={connecting || !text.trim()}>
              {connecting && <Loader2 size={14} className="animate-spin" aria-hidden />}
              {t.continue}
            </button>
          </div>
        </form>
        {shownError && (
          <p role="alert" className="text-rose-700 dark:text-rose-300">
            {shownError}
          </p>
        )}
      </div>
    );
  };

  return (
    <Card>
      {title}
      <p className="mb-2 text-[12.5px] text-[color:var(--text-secondary)]">{t.intro(WEB_CLIENT_ADDRESS)}</p>
      <div className="text-[13px]">{body()}</div>
    </Card>
  );
}
