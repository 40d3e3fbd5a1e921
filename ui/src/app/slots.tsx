// The views that the mailbox, reader, composer, account and settings features provide.
// The frame lays them out; each feature installs its component at start. The stand-ins
// keep the frame usable on its own.
import type { ComponentType } from "react";
import { Menu, PenSquare } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { useUiStore } from "../stores/ui";
import { useAccountStore } from "../stores/accounts";
import { AppIcon } from "./AppIcon";

export interface Slots {
  SetupView: ComponentType;
  SideNav: ComponentType;
  Header: ComponentType;
  /** The banners of updates, repository proposal, phone updates, account problems and crash-report consent. */
  Banners: ComponentType;
  MessageList: ComponentType;
  UnifiedList: ComponentType;
  MessageView: ComponentType;
  Composer: ComponentType;
  AddAccountDialog: ComponentType;
  AccountSettingsDialog: ComponentType;
  SettingsDialog: ComponentType;
}

const Nothing = () => null;

// Without accounts the root shows the set-up view: a blank window until the account
// feature installs its own would look like a failed start.
function StandInSetup() {
  const t = useTexts().setup;
  return (
    <main data-view="setup" className="flex h-full flex-col items-center justify-center gap-4 bg-canvas px-6 text-center">
      <AppIcon size={56} />
      <h1 className="text-[20px] font-extrabold text-[color:var(--text-primary)]">{t.welcomeTitle}</h1>
      <p className="max-w-md text-[13px] text-[color:var(--text-secondary)]">{t.welcomeBody}</p>
    </main>
  );
}

function StandInNav() {
  const accounts = useAccountStore((s) => s.accounts);
  const activeId = useAccountStore((s) => s.activeId);
  const t = useTexts().layout;
  return (
    <nav
      aria-label={t.header.menu}
      className="flex h-full flex-col gap-1 bg-[color:var(--nav-bg)] p-3 text-[color:var(--nav-text)]"
    >
      <div className="mb-3 flex items-center gap-2 px-1 pt-1">
        <AppIcon size={28} alt="" />
        <span className="text-[17px] font-extrabold tracking-[-0.01em]">Corvane</span>
      </div>
      <button
        type="button"
        className="btn-primary mb-3 shadow-compose"
        onClick={() => {
          useUiStore.getState().closeMenu();
          useUiStore.getState().openComposer();
        }}
      >
        <PenSquare size={16} aria-hidden /> {t.compose}
      </button>
      <div role="group" aria-label={t.nav.accounts} className="flex flex-col gap-1">
        {accounts.map((a) => (
          <button
            key={a.id}
            type="button"
            dir="auto"
            aria-pressed={a.id === activeId}
            onClick={() => useAccountStore.getState().setActive(a.id)}
            className={`truncate rounded-lg px-3 py-2 text-left text-[13px] ${a.id === activeId ? "bg-[color:var(--nav-active)]" : "hover:bg-[color:var(--nav-hover)]"}`}
          >
            {a.displayName || a.email}
          </button>
        ))}
      </div>
    </nav>
  );
}

function StandInHeader() {
  const t = useTexts().layout;
  const search = useUiStore((s) => s.search);
  return (
    <header className="app-header flex h-14 shrink-0 items-center gap-2 border-b border-[color:var(--border-subtle)] bg-surface px-3 pt-[var(--safe-top)] lg:pt-0">
      <button
        type="button"
        data-menu-button=""
        aria-label={t.header.menu}
        className="btn-ghost hit lg:hidden"
        onClick={() => useUiStore.getState().openMenu()}
      >
        <Menu size={18} aria-hidden />
      </button>
      <input
        data-search-input=""
        className="input max-w-xl"
        type="search"
        placeholder={t.header.searchPlaceholder}
        aria-label={t.header.searchPlaceholder}
        value={search}
        onChange={(e) => useUiStore.getState().setSearch(e.target.value)}
      />
    </header>
  );
}

export const slots: Slots = {
  SetupView: StandInSetup,
  SideNav: StandInNav,
  Header: StandInHeader,
  Banners: Nothing,
  MessageList: Nothing,
  UnifiedList: Nothing,
  MessageView: Nothing,
  Composer: Nothing,
  AddAccountDialog: Nothing,
  AccountSettingsDialog: Nothing,
  SettingsDialog: Nothing,
};

export function installSlots(partial: Partial<Slots>) {
  Object.assign(slots, partial);
}
