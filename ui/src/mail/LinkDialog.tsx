import { AlertTriangle, Link2, Loader2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Modal } from "../app/Modal";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { useLinkRulesStore } from "../stores/linkRules";
import { usePrefsStore } from "../stores/prefs";
import { cleanUrl, isOpaqueHost, type CleanedLink } from "./linkRules";
import { hostOf, openWithSystem, type LinkDialogRequest } from "./openLink";

interface Props {
  request: LinkDialogRequest;
  onClose: () => void;
}

interface ResolveAnswer {
  url?: string | null;
  error?: string | null;
  phishing?: string | boolean | null;
}

const COPIED_MS = 1500;

function UrlBox({ url }: { url: string }) {
  const host = hostOf(url);
  const at = host ? url.indexOf(host) : -1;
  return (
    <div className="mt-1 break-all rounded-md bg-[var(--surface-2,#f1f4f8)] p-2 font-mono text-xs" dir="ltr">
      {at < 0 ? (
        url
      ) : (
        <>
          {url.slice(0, at)}
          <b>{host}</b>
          {url.slice(at + host.length)}
        </>
      )}
    </div>
  );
}

/** The confirmation before a link of a mail opens, with its cleaning and the optional reveal. */
export function LinkDialog({ request, onClose }: Props) {
  const t = useTexts().mail;
  const l = t.link;
  const cleaning = usePrefsStore((s) => s.linkCleaning);
  const rules = useLinkRulesStore((s) => s.rules);
  const cleaned: CleanedLink = useMemo(
    () => (cleaning ? cleanUrl(request.href, rules) : { url: request.href, removed: [], unwrapped: [] }),
    [cleaning, rules, request.href],
  );
  const opaque = isOpaqueHost(hostOf(cleaned.url), rules);
  const [revealed, setRevealed] = useState<CleanedLink | null>(null);
  const [phishing, setPhishing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const autoStarted = useRef(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const shown = revealed?.url ?? cleaned.url;
  const removed = [...cleaned.removed, ...(revealed?.removed ?? [])];
  const canReveal = request.serverAllowed && request.resolveMode !== "never";
  const warning = Boolean(phishing) || Boolean(request.misleading);

  const reveal = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const answer = ((await api.resolveLink(request.accountId, cleaned.url)) ?? {}) as ResolveAnswer;
      if (!alive.current) return;
      if (answer.phishing) setPhishing(typeof answer.phishing === "string" ? answer.phishing : hostOf(cleaned.url));
      if (answer.url) setRevealed(cleaning ? cleanUrl(answer.url, rules) : { url: answer.url, removed: [], unwrapped: [] });
      else setError(answer.error ? (l.errors[answer.error] ?? answer.error) : l.resolveFailed);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  useEffect(() => {
    if (request.resolveMode === "always" && opaque && canReveal && !autoStarted.current) {
      autoStarted.current = true;
      void reveal();
    }
    // Once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const open = (url: string) => {
    onClose();
    void openWithSystem(url);
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(shown);
      setCopied(true);
      setTimeout(() => alive.current && setCopied(false), COPIED_MS);
    } catch (e) {
      console.warn("copie impossible", e);
    }
  };

  const title = phishing ? l.phishingTitle : request.misleading ? l.misleadingTitle : l.openTitle;
  return (
    <Modal open onClose={onClose} label={title} panelClass="w-[32rem] max-w-full rounded-xl bg-[var(--surface,#fff)] p-5 shadow-xl">
      <div className="flex items-center gap-2">
        {warning ? <AlertTriangle aria-hidden className="h-5 w-5 text-red-600" /> : <Link2 aria-hidden className="h-5 w-5" />}
        <h2 className="flex-1 text-base font-semibold">{title}</h2>
        <button type="button" className="btn-ghost hit" aria-label={t.close} title={t.close} onClick={onClose}>
          <X aria-hidden className="h-4 w-4" />
        </button>
      </div>
      <div className="mt-3 space-y-2 text-sm">
        {phishing && (
          <p role="alert">
            {l.phishingLead}
            <b>{phishing}</b>
            {l.phishingRest}
          </p>
        )}
        {request.misleading && (
          <p>
            {l.misleadingShows}
            <b>{request.misleading.shown}</b>
            {l.misleadingGoesTo}
            <b>{request.misleading.actual}</b>
            {l.misleadingRest}
          </p>
        )}
        <div>
          <p>{l.leadsTo}</p>
          <UrlBox url={shown} />
        </div>
        <ul className="list-disc pl-5">
          {cleaned.unwrapped.length > 0 && <li>{l.unwrappedFrom(cleaned.unwrapped.join(", "))}</li>}
          {revealed && <li>{l.revealed}</li>}
          {removed.length > 0 && (
            <li>
              {l.trackersRemoved(removed.length)}{" "}
              {removed.map((name, i) => (
                <code key={i} className="mr-1">
                  {name}
                </code>
              ))}
            </li>
          )}
        </ul>
        {opaque && !revealed && (
          <div className="rounded-md border p-2">
            <p>{l.opaque}</p>
            {canReveal && (
              <>
                <p className="mt-1 text-xs">{l.revealWarning}</p>
                <button type="button" className="btn-soft mt-2" onClick={() => void reveal()} disabled={busy}>
                  {busy && <Loader2 aria-hidden className="mr-1 inline h-4 w-4 animate-spin" />}
                  {l.reveal}
                </button>
              </>
            )}
            {!request.serverAllowed && <p className="mt-1 text-xs">{l.revealGmail}</p>}
            {error && (
              <p role="alert" className="mt-1 text-xs text-red-600">
                {error}
              </p>
            )}
          </div>
        )}
      </div>
      <div className="mt-4 flex flex-wrap justify-end gap-2">
        {shown !== request.href && (
          <button type="button" className="btn-ghost" onClick={() => open(request.href)}>
            {l.openOriginal}
          </button>
        )}
        <button type="button" className="btn-ghost" onClick={() => void copy()}>
          {copied ? l.copied : l.copy}
        </button>
        <button type="button" className="btn-ghost" onClick={onClose} data-autofocus={warning ? "" : undefined}>
          {t.cancel}
        </button>
        <button
          type="button"
          className={request.misleading ? "btn-soft text-red-700" : "btn-primary"}
          onClick={() => open(shown)}
          data-autofocus={warning ? undefined : ""}
        >
          {request.misleading ? l.openAnyway : l.open}
        </button>
      </div>
    </Modal>
  );
}
