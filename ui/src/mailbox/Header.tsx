// The narrow header: menu, the place's title, search, and the live pill. It is always
// mounted, because it keeps the live watch on the place shown.
import { useEffect, useMemo, useRef, useState } from "react";
import { Menu, Search, X } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { useAccountStore } from "../stores/accounts";
import { useLiveWatchStore } from "../stores/liveWatch";
import { useMailStore } from "../stores/mail";
import { useUiStore } from "../stores/ui";
import { folderLabel } from "./conversations";
import { roleNames } from "./roleNames";

export function Header() {
  const texts = useTexts();
  const t = texts.layout.header;
  const unified = useUiStore((u) => u.unifiedMode);
  const search = useUiStore((u) => u.search);
  const activeId = useAccountStore((a) => a.activeId);
  const folders = useMailStore((m) => m.folders);
  const currentFolder = useMailStore((m) => m.currentFolder);
  const messageShown = useMailStore((m) => m.currentEmail !== null || m.loadingEmail);
  const live = useLiveWatchStore((l) => l.target);
  const [searchOpen, setSearchOpen] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const names = useMemo(() => roleNames(texts), [texts]);

  useEffect(() => {
    const watch = useLiveWatchStore.getState();
    if (unified) watch.retarget({ kind: "unified" });
    else if (activeId && currentFolder) watch.retarget({ kind: "folder", accountId: activeId, folder: currentFolder });
    else watch.retarget(null);
  }, [unified, activeId, currentFolder]);

  useEffect(() => {
    if (searchOpen) field.current?.focus();
  }, [searchOpen]);

  const folder = folders.find((f) => f.name === currentFolder);
  const title = unified ? texts.layout.nav.allAccounts : folder ? folderLabel(folder, folders, names).label : "Corvane";

  if (messageShown) return null;
  return (
    <header className="app-header flex h-[calc(3.5rem+var(--safe-top))] shrink-0 items-center gap-2 border-b border-[color:var(--border-subtle)] bg-surface px-3 pt-[var(--safe-top)] lg:hidden">
      {searchOpen ? (
        <>
          <input
            ref={field}
            className="input own-clear min-w-0 flex-1"
            type="search"
            placeholder={t.searchPlaceholder}
            aria-label={t.searchPlaceholder}
            value={search}
            onChange={(e) => useUiStore.getState().setSearch(e.target.value)}
          />
          {search && (
            <button type="button" className="btn-ghost hit" aria-label={t.clear} title={t.clear} onClick={() => useUiStore.getState().setSearch("")}>
              <X size={16} aria-hidden />
            </button>
          )}
          <button
            type="button"
            className="btn-ghost"
            onClick={() => {
              useUiStore.getState().setSearch("");
              setSearchOpen(false);
            }}
          >
            {t.closeSearch}
          </button>
        </>
      ) : (
        <>
          <button type="button" data-menu-button="" aria-label={t.menu} title={t.menu} className="btn-ghost hit" onClick={() => useUiStore.getState().openMenu()}>
            <Menu size={18} aria-hidden />
          </button>
          <h1 dir="auto" className="min-w-0 flex-1 truncate text-[16px] font-bold">{title}</h1>
          {live && (
            <button
              type="button"
              aria-label={`${texts.mail.live.on} — ${texts.mail.live.stop}`}
              title={texts.mail.live.onHint}
              className="flex items-center gap-1.5 rounded-full bg-emerald-100 px-2.5 py-1 text-[12px] font-semibold text-emerald-800 dark:bg-emerald-900/30 dark:text-emerald-300"
              onClick={() => useLiveWatchStore.getState().stop()}
            >
              <span aria-hidden className="h-2 w-2 animate-pulse rounded-full bg-emerald-500" />
              {texts.mail.live.on}
            </button>
          )}
          <button type="button" className="btn-ghost hit" aria-label={t.search} title={t.search} onClick={() => setSearchOpen(true)}>
            <Search size={18} aria-hidden />
          </button>
        </>
      )}
    </header>
  );
}
