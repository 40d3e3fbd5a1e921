// The settings dialog: a column of tabs beside the chosen tab; on narrow screens the
// tabs list and a tab's content are two levels, the second a history layer.
import { useRef } from "react";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { useFocusTrap } from "../lib/focusTrap";
import { useLayer } from "../lib/layers";
import { useNarrow } from "../lib/narrow";
import { useTexts } from "../i18n/texts";
import { useUiStore } from "../stores/ui";
import { useSectionTarget } from "./sectionTarget";
import { settingsTabs } from "./tabs";

export function SettingsDialog() {
  const open = useUiStore((s) => s.settingsOpen);
  if (!open) return null;
  return <OpenDialog />;
}

function OpenDialog() {
  const texts = useTexts();
  const t = texts.settings;
  const tabId = useUiStore((s) => s.settingsTab);
  const deep = useUiStore((s) => s.settingsDeep);
  const section = useUiStore((s) => s.settingsSection);
  const narrow = useNarrow();
  const ref = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const close = () => useUiStore.getState().closeSettings();
  const toList = () => useUiStore.setState({ settingsDeep: false });
  useLayer(true, close);
  useFocusTrap(ref, true, { onClose: close });
  const showContent = !narrow || deep;
  useLayer(narrow && deep, toList);

  const tab = settingsTabs.find((x) => x.id === tabId) ?? settingsTabs[0];
  useSectionTarget(scroller, tab?.id ?? "", showContent ? section : null);
  const choose = (id: string) => useUiStore.getState().openSettings(id);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-6 narrow:p-0">
      <div data-backdrop="" className="absolute inset-0 bg-[rgba(10,18,32,.5)]" onClick={(e) => e.target === e.currentTarget && close()} aria-hidden />
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={t.title}
        className="relative flex h-[min(780px,94vh)] w-full max-w-[56rem] overflow-hidden rounded-xl bg-[color:var(--bg-surface)] shadow-xl outline-none narrow:h-full narrow:max-w-none narrow:rounded-none"
      >
        {!narrow && (
          <div className="flex w-[232px] shrink-0 flex-col border-r border-[color:var(--border-subtle)] bg-[color:var(--bg-surface-alt)] p-3">
            <h2 className="px-2 pb-3 pt-1 text-[17px] font-bold">{t.title}</h2>
            <nav aria-label={t.sections} className="flex flex-col gap-0.5">
              {settingsTabs.map((x) => (
                <button
                  key={x.id}
                  type="button"
                  aria-current={x.id === tab?.id ? "page" : undefined}
                  onClick={() => choose(x.id)}
                  className={`flex items-center gap-2 rounded-lg px-2 py-1.5 text-left text-[13.5px] ${x.id === tab?.id ? "bg-[color:var(--bg-surface)] font-semibold" : "hover:bg-[color:var(--bg-row-hover)]"}`}
                >
                  <x.icon size={16} aria-hidden />
                  {x.label(texts)}
                </button>
              ))}
            </nav>
          </div>
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          {narrow && !showContent ? (
            <>
              <header className="flex items-center justify-between border-b border-[color:var(--border-subtle)] px-4 py-3">
                <h2 className="text-[17px] font-bold">{t.title}</h2>
                <CloseButton onClose={close} />
              </header>
              <nav aria-label={t.sections} className="flex flex-col overflow-y-auto">
                {settingsTabs.map((x) => (
                  <button key={x.id} type="button" onClick={() => choose(x.id)} className="flex items-center gap-3 border-b border-[color:var(--border-subtle)] px-4 py-3 text-left">
                    <x.icon size={18} aria-hidden />
                    <span className="min-w-0 flex-1">
                      <span className="block text-[14px] font-semibold">{x.label(texts)}</span>
                      <span className="block text-[12.5px] text-[color:var(--text-secondary)]">{x.hint(texts)}</span>
                    </span>
                    <ChevronRight size={16} aria-hidden />
                  </button>
                ))}
              </nav>
            </>
          ) : (
            tab && (
              <>
                <header className="flex items-start gap-2 border-b border-[color:var(--border-subtle)] px-5 py-3">
                  {narrow && (
                    <button type="button" className="btn-ghost" onClick={toList}>
                      <ChevronLeft size={16} aria-hidden />
                      {t.allSections}
                    </button>
                  )}
                  <div className="min-w-0 flex-1">
                    <h3 className="text-[16px] font-bold">{tab.label(texts)}</h3>
                    <p className="text-[12.5px] text-[color:var(--text-secondary)]">{tab.hint(texts)}</p>
                  </div>
                  <CloseButton onClose={close} />
                </header>
                {/* Positioned, so that hidden inputs placed absolutely stay inside the scroller and
                    scrolling a control into view cannot shift the whole dialog. A scroller of its
                    own per tab: each tab starts at its top, not at the last one's offset. */}
                <div key={tab.id} ref={scroller} className="relative min-h-0 flex-1 overflow-y-auto px-5 py-4" data-tab={tab.id}>
                  <ErrorBoundary key={tab.id} label={t.thisTab}>
                    <tab.Content />
                  </ErrorBoundary>
                </div>
              </>
            )
          )}
        </div>
      </div>
    </div>
  );
}

function CloseButton({ onClose }: { onClose: () => void }) {
  const t = useTexts().settings;
  return (
    <button type="button" className="btn-ghost" aria-label={t.close} title={t.closeEsc} onClick={onClose}>
      <X size={16} aria-hidden />
    </button>
  );
}
