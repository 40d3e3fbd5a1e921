import { create } from "zustand";

export type InboxCategory = "primary" | "newsletters" | "promotions" | "notifications";

/** The compose seed is defined field by field by the composer. */
export type ComposeSeed = Record<string, unknown>;

export interface UiState {
  view: "mail" | "setup";
  setupHold: boolean;
  addingAccount: boolean;
  accountMenuOpen: boolean;
  settingsAccountId: string | null;
  composerOpen: boolean;
  composerReplyTo: ComposeSeed | null;
  search: string;
  unifiedMode: boolean;
  inboxCategory: InboxCategory | null;
  categoryUnread: Record<string, number> | null;
  settingsOpen: boolean;
  settingsTab: string;
  settingsDeep: boolean;
  /** The group of the tab the dialog was opened for (a name given that stands for a tab), or null. */
  settingsSection: string | null;
  welcomeOpen: boolean;
  menuOpen: boolean;
  shortcutsOpen: boolean;

  setView: (view: UiState["view"]) => void;
  setSetupHold: (hold: boolean) => void;
  setAddingAccount: (open: boolean) => void;
  setAccountMenuOpen: (open: boolean) => void;
  toggleAccountMenu: () => void;
  setUnifiedMode: (on: boolean) => void;
  setInboxCategory: (category: InboxCategory | null) => void;
  setSearch: (text: string) => void;
  setWelcomeOpen: (open: boolean) => void;
  setCategoryUnread: (counts: Record<string, number> | null) => void;
  openAccountSettings: (id: string) => void;
  closeAccountSettings: () => void;
  openComposer: (seed?: ComposeSeed | null) => void;
  closeComposer: () => void;
  openMenu: () => void;
  closeMenu: () => void;
  openSettings: (tab?: string) => void;
  closeSettings: () => void;
  setShortcutsOpen: (open: boolean) => void;
}

const TAB_ALIASES: Record<string, string> = {
  accounts: "mail",
  replies: "mail",
  devices: "account",
  veltatransfert: "account",
  service: "account",
  certificates: "account",
  images: "privacy",
  links: "privacy",
  storage: "app",
  updates: "app",
};

export function settingsTabFor(name: string): string {
  return TAB_ALIASES[name] ?? name;
}

export const useUiStore = create<UiState>((set, get) => ({
  view: "mail",
  setupHold: false,
  addingAccount: false,
  accountMenuOpen: false,
  settingsAccountId: null,
  composerOpen: false,
  composerReplyTo: null,
  search: "",
  unifiedMode: false,
  inboxCategory: null,
  categoryUnread: null,
  settingsOpen: false,
  settingsTab: "mail",
  settingsDeep: false,
  settingsSection: null,
  welcomeOpen: false,
  menuOpen: false,
  shortcutsOpen: false,

  setView: (view) => set({ view }),
  setSetupHold: (setupHold) => set({ setupHold }),
  setAddingAccount: (addingAccount) => set({ addingAccount }),
  setAccountMenuOpen: (accountMenuOpen) => set({ accountMenuOpen }),
  toggleAccountMenu: () => set((s) => ({ accountMenuOpen: !s.accountMenuOpen })),
  setUnifiedMode: (unifiedMode) => set({ unifiedMode }),
  setInboxCategory: (inboxCategory) => set({ inboxCategory }),
  setSearch: (search) => set({ search }),
  setWelcomeOpen: (welcomeOpen) => set({ welcomeOpen }),
  // Compared as JSON so that an equal object does not re-render the navigation.
  setCategoryUnread: (counts) => {
    if (JSON.stringify(counts) !== JSON.stringify(get().categoryUnread)) set({ categoryUnread: counts });
  },
  openAccountSettings: (id) => set({ settingsAccountId: id, accountMenuOpen: false }),
  closeAccountSettings: () => set({ settingsAccountId: null }),
  openComposer: (seed = null) => set({ composerOpen: true, composerReplyTo: seed }),
  closeComposer: () => set({ composerOpen: false, composerReplyTo: null }),
  openMenu: () => set({ menuOpen: true }),
  closeMenu: () => set({ menuOpen: false }),
  openSettings: (tab) => {
    const settingsTab = tab ? settingsTabFor(tab) : "mail";
    const settingsSection = tab && settingsTab !== tab ? tab : null;
    set({ settingsOpen: true, settingsTab, settingsDeep: Boolean(tab), settingsSection });
  },
  closeSettings: () => set({ settingsOpen: false }),
  setShortcutsOpen: (shortcutsOpen) => set({ shortcutsOpen }),
}));
