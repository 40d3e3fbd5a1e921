import { useEffect, useState } from "react";
import { Bell, EyeOff, Link2, Search, ShieldCheck, Sparkles } from "lucide-react";
import { api } from "../ipc/api";
import { notification } from "../ipc/plugins";
import { isAndroid } from "../ipc/shell";
import { useTexts } from "../i18n/texts";
import { useUiStore } from "../stores/ui";
import { Modal } from "./Modal";

export const WELCOME_KEY = "corvane.welcome.v1";

/** An unreadable storage counts as closed, so the tour never nags. */
export function welcomeSeen(): boolean {
  try {
    return localStorage.getItem(WELCOME_KEY) === "1";
  } catch {
    return true;
  }
}

function markSeen() {
  try {
    localStorage.setItem(WELCOME_KEY, "1");
  } catch {
    // Nothing to keep.
  }
}

const PAGES = 3;

export function WelcomeTour() {
  const open = useUiStore((s) => s.welcomeOpen);
  const [page, setPage] = useState(0);
  const t = useTexts().layout.tour;
  const close = () => {
    markSeen();
    useUiStore.getState().setWelcomeOpen(false);
    setPage(0);
  };
  const last = page === PAGES - 1;
  return (
    <Modal
      open={open}
      onClose={close}
      label={t.step(page + 1, PAGES)}
      z="z-70"
      backdrop="bg-[rgba(10,18,32,.55)]"
      panelClass="w-full max-w-[460px] rounded-2xl bg-surface p-6 shadow-pop narrow:h-full narrow:max-w-none narrow:rounded-none"
    >
      <div className="min-h-[300px]">
        {page === 0 && <SearchPage />}
        {page === 1 && <PrivacyPage />}
        {page === 2 && <NotificationsPage />}
      </div>
      <div className="mt-5 flex items-center gap-2">
        <div className="flex flex-1 gap-1.5" aria-label={t.step(page + 1, PAGES)}>
          {Array.from({ length: PAGES }, (_, i) => (
            <span
              key={i}
              className={`h-1.5 rounded-full transition-all ${i === page ? "w-5 bg-velta-600" : "w-1.5 bg-[color:var(--border-muted)]"}`}
            />
          ))}
        </div>
        {!last && (
          <button type="button" className="btn-ghost" onClick={close}>
            {t.skip}
          </button>
        )}
        {page > 0 && (
          <button type="button" className="btn-soft" onClick={() => setPage(page - 1)}>
            {t.back}
          </button>
        )}
        <button type="button" data-autofocus className="btn-primary" onClick={() => (last ? close() : setPage(page + 1))}>
          {last ? t.start : t.next}
        </button>
      </div>
    </Modal>
  );
}

function Title({ children }: { children: string }) {
  return <h2 className="mb-2 text-[20px] font-extrabold tracking-[-0.01em] text-[color:var(--text-primary)]">{children}</h2>;
}

function SearchPage() {
  const t = useTexts().layout.tour;
  return (
    <div>
      <Title>{t.searchTitle}</Title>
      <p className="text-[13px] text-[color:var(--text-secondary)]">{t.searchBody}</p>
      <div className="my-4 space-y-2 rounded-xl border border-[color:var(--border-subtle)] bg-surface-alt p-3" aria-hidden>
        <div className="input flex items-center gap-2 !py-1.5">
          <Search size={14} className="text-[color:var(--text-tertiary)]" />
          <span>{t.exampleQuery}</span>
        </div>
        <div className="rounded-lg bg-surface p-2">
          <div className="flex items-center justify-between gap-2">
            <span className="text-[13px] font-bold">{t.exampleSender}</span>
            <span className="inline-flex items-center gap-1 rounded bg-violet-100 px-1.5 py-0.5 text-[11px] font-medium text-violet-700 dark:bg-violet-500/15 dark:text-violet-300">
              <Sparkles size={11} /> {t.exampleFound}
            </span>
          </div>
          <div className="text-[12.5px] text-[color:var(--text-secondary)]">{t.exampleSubject}</div>
        </div>
      </div>
      <p className="text-[12.5px] text-[color:var(--text-tertiary)]">{t.searchOffline}</p>
    </div>
  );
}

function PrivacyPage() {
  const t = useTexts().layout.tour;
  const points = [
    { icon: EyeOff, title: t.imagesTitle, text: t.imagesText },
    { icon: ShieldCheck, title: t.trackersTitle, text: t.trackersText },
    { icon: Link2, title: t.linksTitle, text: t.linksText },
  ];
  return (
    <div>
      <Title>{t.privacyTitle}</Title>
      <ul className="my-3 space-y-3">
        {points.map(({ icon: Icon, title, text }) => (
          <li key={title} className="flex gap-3">
            <span className="mt-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-privacy-500/15 text-privacy-500">
              <Icon size={16} aria-hidden />
            </span>
            <span>
              <span className="block text-[13px] font-semibold">{title}</span>
              <span className="block text-[12.5px] text-[color:var(--text-secondary)]">{text}</span>
            </span>
          </li>
        ))}
      </ul>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">
        {t.transferBefore}
        <strong>VeltaTransfert</strong>
        {t.transferAfter}
      </p>
    </div>
  );
}

function NotificationsPage() {
  const t = useTexts().layout.tour;
  const [granted, setGranted] = useState<boolean | null>(null);
  const android = isAndroid();
  const [realtime, setRealtime] = useState(false);

  useEffect(() => {
    let active = true;
    notification.isPermissionGranted().then(
      (v) => active && setGranted(v !== false),
      () => active && setGranted(false),
    );
    if (android) api.getRealtimePush().then((v) => active && setRealtime(Boolean(v)), () => undefined);
    return () => {
      active = false;
    };
  }, [android]);

  const enable = () =>
    notification.requestPermission().then(
      (answer) => setGranted(answer === "granted"),
      () => setGranted(false),
    );

  const toggleRealtime = (on: boolean) => {
    setRealtime(on);
    api.setRealtimePush(on).catch(() => setRealtime(!on));
  };

  return (
    <div>
      <Title>{t.notifTitle}</Title>
      <p className="text-[13px] text-[color:var(--text-secondary)]">{t.notifBody}</p>
      <div className="my-4 flex items-center gap-3 rounded-xl border border-[color:var(--border-subtle)] p-3">
        <Bell size={16} aria-hidden className="text-velta-600" />
        <span className="flex-1 text-[13px] font-semibold">{t.notifications}</span>
        {granted === null ? null : granted ? (
          <span className="text-[13px] font-semibold text-emerald-700 dark:text-emerald-300">{t.enabled}</span>
        ) : (
          <button type="button" className="btn-primary" onClick={enable}>
            {t.enable}
          </button>
        )}
      </div>
      {android && (
        <div className="space-y-2">
          <label className="flex items-start gap-2 text-[13px]">
            <input type="checkbox" checked={realtime} onChange={(e) => toggleRealtime(e.target.checked)} className="mt-0.5" />
            <span>
              <span className="block font-semibold">{t.realtime}</span>
              <span className="block text-[12.5px] text-[color:var(--text-tertiary)]">{t.realtimeHint}</span>
            </span>
          </label>
          {realtime && (
            <div>
              <button type="button" className="btn-soft" onClick={() => void api.openSyncNotificationSettings().catch(() => undefined)}>
                {t.hideSync}
              </button>
              <p className="mt-1 text-[12.5px] text-[color:var(--text-tertiary)]">{t.hideSyncHint}</p>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
