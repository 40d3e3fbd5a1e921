// What the wizard knows of the servers: found by discovery, recognised by preset, guessed,
// or typed by the person (then theirs: neither a guess nor what discovery looked at).
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Check } from "lucide-react";
import { useStore } from "zustand";
import { useTexts } from "../i18n/texts";
import type { WizardStore } from "./setupWizard";
import { presetLabel, presetNotes } from "./presetTexts";
import { Spinner } from "./Spinner";
import type { Security } from "./servers";

export function DiscoveryPanel({ store }: { store: WizardStore }) {
  const texts = useTexts();
  const t = texts.setup;
  const s = useStore(store, (x) => x);
  const [traceShown, setTraceShown] = useState(false);
  const own = s.handEdited;
  // The first key in a server field turns a taller guess into the person's own, shorter
  // settings: the page scrolls back by what the field being typed in moved, so it stays under
  // the pointer where the page can; the box itself takes its own height, with no empty part.
  const box = useRef<HTMLDivElement>(null);
  const anchor = useRef<{ el: Element; top: number } | null>(null);
  const wasOwn = useRef(own);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const flipped = own && !wasOwn.current;
    wasOwn.current = own;
    const a = anchor.current;
    if (!flipped || !a) return;
    const moved = a.top - a.el.getBoundingClientRect().top;
    const scroller = scrollParent(el);
    if (scroller && moved > 0.5) scroller.scrollTop -= Math.min(moved, scroller.scrollTop);
  });
  // Where the field is on the screen as the person acts in it, before the page changes.
  useEffect(() => {
    if (own) return;
    const note = (e: Event) => {
      const target = (e.type === "keydown" ? document.activeElement : e.target) as Element | null;
      if (target && target !== document.body) anchor.current = { el: target, top: target.getBoundingClientRect().top };
    };
    document.addEventListener("keydown", note, true);
    document.addEventListener("pointerdown", note, true);
    return () => {
      document.removeEventListener("keydown", note, true);
      document.removeEventListener("pointerdown", note, true);
    };
  }, [own]);
  if (!s.server) return null;
  const d = s.discovery;
  const preset = s.match?.source === "preset" ? s.match.preset : null;
  const anyFound = Boolean(d && (d.imapFound || d.smtpFound));
  const tone = own ? "blue" : anyFound ? "green" : preset ? "blue" : "amber";
  const heading = own
    ? t.status.handEdited
    : anyFound
    ? d!.imapFound && d!.smtpFound
      ? t.status.found
      : t.status.partial
    : preset
      ? t.status.providerRecognized(presetLabel(preset, texts))
      : t.status.estimated;
  const tones = {
    green: "border-emerald-200 bg-emerald-50 text-emerald-900 dark:border-emerald-900/50 dark:bg-emerald-900/25 dark:text-emerald-100",
    blue: "border-sky-200 bg-sky-50 text-sky-900 dark:border-sky-900/50 dark:bg-sky-900/25 dark:text-sky-100",
    amber: "border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-900/50 dark:bg-amber-900/25 dark:text-amber-100",
  };
  const sec = (x: Security) => t.security[x];
  const incoming = s.server.protocol === "pop3" ? "POP3" : "IMAP";
  const notes = presetNotes(preset, texts);
  return (
    <div
      ref={box}
      data-panel="discovery"
      data-tone={tone}
      className={`rounded-lg border p-3 text-[13px] ${tones[tone]}`}
    >
      <p className="font-semibold">{heading}</p>
      {d?.source && !own && <p className="text-[12px]">{t.sources[d.source]}</p>}
      {s.discovering && (
        <p role="status" className="flex items-center gap-1.5 text-[12px]">
          <Spinner />
          {s.discovering === "wide" ? t.status.searchingWide : t.status.searching}
        </p>
      )}
      <ul className="mt-1.5 font-mono text-[12px]">
        <ServerRow kind={incoming} host={s.server.imapHost} port={s.server.imapPort} security={sec(s.server.imapSecurity)} mark={own ? null : Boolean(d?.imapFound)} notVerified={t.status.notVerified} verified={t.status.verified} />
        <ServerRow kind="SMTP" host={s.server.smtpHost} port={s.server.smtpPort} security={sec(s.server.smtpSecurity)} mark={own ? null : Boolean(d?.smtpFound)} notVerified={t.status.notVerified} verified={t.status.verified} />
      </ul>
      {notes && <p className="mt-1.5">{notes}</p>}
      {s.server.protocol === "pop3" && (
        <p className="mt-1.5" data-notice="pop3">
          {own ? t.pop3Chosen : t.pop3Notice}
        </p>
      )}
      {tone === "amber" && <p className="mt-1.5">{t.status.unverified}</p>}
      {d?.canSearchWider && !s.discovering && (
        <p className="mt-1.5">
          <button type="button" className="font-semibold underline" onClick={() => void store.getState().searchWider()}>
            {t.status.searchWider}
          </button>
          {t.status.searchWiderHint}
        </p>
      )}
      {d && d.trace.length > 0 && !own && (
        <div className="mt-1.5">
          <button type="button" className="text-[12px] underline" aria-expanded={traceShown} onClick={() => setTraceShown((v) => !v)}>
            {traceShown ? t.status.hideTrace : t.status.showTrace}
          </button>
          {traceShown && (
            <ul className="mt-1 font-mono text-[11.5px]" data-trace="">
              {d.trace.map((line, i) => (
                <li key={i} dir="auto">
                  {line}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return document.scrollingElement as HTMLElement | null;
}

interface RowProps {
  kind: string;
  host: string;
  port: number;
  security: string;
  /** Found by discovery, not verified, or null: no mark for servers the person typed. */
  mark: boolean | null;
  notVerified: string;
  verified: string;
}

function ServerRow({ kind, host, port, security, mark, notVerified, verified }: RowProps) {
  return (
    <li className="flex items-center gap-1.5" data-row={kind}>
      <span className="w-10 font-sans font-semibold">{kind}</span>
      <span>
        {host}:{port}
      </span>
      <span>· {security}</span>
      {mark === true && <Check size={13} aria-label={verified} />}
      {mark === false && (
        <span title={notVerified} aria-label={notVerified}>
          ?
        </span>
      )}
    </li>
  );
}
