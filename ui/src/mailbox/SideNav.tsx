// The side navigation: accounts, the folders of the active account (or the unified
// inbox's rows) and the inbox categories.
import { useEffect, useMemo, type ComponentType } from "react";
import {
  Archive, Bell, FileText, Folder as FolderIcon, Inbox, Newspaper, PenSquare, Plus, Send, Settings, ShieldAlert, Tag, Trash2, User,
} from "lucide-react";
import { AppIcon } from "../app/AppIcon";
import { slotInstalled } from "../app/slots";
import { useTexts } from "../i18n/texts";
import { isWebBridge } from "../ipc/shell";
import { AccountBadge } from "../mail/Avatars";
import { selectActiveAccount, useAccountStore, type Account } from "../stores/accounts";
import { folderUnread, useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useUiStore, type InboxCategory } from "../stores/ui";
import { useUnifiedStore } from "../stores/unified";
import { buildGroups, CATEGORIES, folderLabel, nestedOrder, unreadTotal } from "./conversations";
import { roleNames } from "./roleNames";
import type { UnifiedItem } from "./types";

const ROLE_ICONS: Record<string, ComponentType<{ size?: number; "aria-hidden"?: boolean }>> = {
  inbox: Inbox, sent: Send, drafts: FileText, trash: Trash2, spam: ShieldAlert, archive: Archive,
};
const CATEGORY_ICONS: Record<InboxCategory, ComponentType<{ size?: number; "aria-hidden"?: boolean }>> = {
  primary: User, newsletters: Newspaper, promotions: Tag, notifications: Bell,
};

const STEP_PX = 18;

/** An account's unread count among the unified items: conversations or messages. */
// The ghost button takes the page's text colour, which the light theme makes
// the navigation's own background: these sit on the navigation.
const NAV_BUTTON = "btn-ghost hit text-[color:var(--nav-text)] hover:bg-[color:var(--nav-hover)]";

export function accountUnread(items: readonly UnifiedItem[], accountId: string, conversations: boolean): number {
  const own = items.filter((i) => i.accountId === accountId);
  const groups = buildGroups(own, conversations, (i) => i.accountId, (i) => i.key);
  return unreadTotal(groups, conversations);
}

function Row(p: {
  icon: ComponentType<{ size?: number; "aria-hidden"?: boolean }> | null;
  badge?: Account;
  label: string;
  title: string;
  depth: number;
  count: number;
  active: boolean;
  onClick: () => void;
}) {
  const t = useTexts().layout.nav;
  const Icon = p.icon;
  return (
    <button
      type="button"
      title={p.title}
      aria-current={p.active ? "page" : undefined}
      onClick={p.onClick}
      style={{ paddingLeft: 10 + STEP_PX * p.depth }}
      className={`flex w-full items-center gap-2.5 rounded-lg py-1.5 pr-2.5 text-left text-[13px] ${p.active ? "bg-[color:var(--nav-active)] font-semibold" : "hover:bg-[color:var(--nav-hover)]"}`}
    >
      {p.badge ? <AccountBadge account={p.badge} size={7} /> : Icon ? <Icon size={16} aria-hidden /> : null}
      <span dir="auto" className={`min-w-0 flex-1 truncate ${p.count > 0 && !p.active ? "font-bold" : ""}`}>{p.label}</span>
      {p.count > 0 && (
        <>
          <span aria-hidden className="shrink-0 text-[12px] tabular-nums">{p.count}</span>
          <span className="sr-only">{t.unread(p.count)}</span>
        </>
      )}
    </button>
  );
}

export function SideNav() {
  const texts = useTexts();
  const t = texts.layout.nav;
  const accounts = useAccountStore((a) => a.accounts);
  const active = useAccountStore(selectActiveAccount);
  const ui = useUiStore();
  const folders = useMailStore((m) => m.folders);
  const foldersAccountId = useMailStore((m) => m.foldersAccountId);
  const currentFolder = useMailStore((m) => m.currentFolder);
  const extras = useMailStore((m) => (active ? m.unreadExtras[active.id] : undefined));
  const items = useUnifiedStore((u) => u.items);
  const conversations = usePrefsStore((p) => p.conversations);
  const unreadCount = usePrefsStore((p) => p.unreadCount);
  const inboxCategories = usePrefsStore((p) => p.inboxCategories);
  const countConversations = conversations && unreadCount === "conversations";
  const bridge = isWebBridge();
  const names = useMemo(() => roleNames(texts), [texts]);
  const unified = ui.unifiedMode;
  const activeId = active?.id ?? null;

  // Asked again when the account's folder list changes (its counts moved); not before
  // that list is there, since the start clears and refills it in its first moments.
  const listed = foldersAccountId === activeId && folders.length > 0;
  useEffect(() => {
    if (activeId && listed && countConversations) void useMailStore.getState().loadUnreadExtras(activeId);
  }, [activeId, listed, folders, countConversations]);

  const close = () => useUiStore.getState().closeMenu();
  const chooseFolder = (name: string) => {
    if (!activeId) return;
    const f = folders.find((x) => x.name === name);
    if (f?.selectable === false) return;
    if (f?.role === "inbox") useUiStore.getState().setInboxCategory(null);
    void useMailStore.getState().selectFolder(activeId, name);
    close();
  };
  const chooseCategory = (c: InboxCategory) => {
    useUiStore.getState().setInboxCategory(c);
    if (!unified && activeId) {
      const inbox = folders.find((f) => f.role === "inbox");
      if (inbox && currentFolder !== inbox.name) void useMailStore.getState().selectFolder(activeId, inbox.name);
    }
    close();
  };
  const chooseAccount = (a: Account) => {
    useUiStore.getState().setUnifiedMode(false);
    if (a.id !== useAccountStore.getState().activeId) useAccountStore.getState().setActive(a.id);
    close();
  };

  const listedFolders = foldersAccountId === activeId ? folders : [];
  const treeFolders = useMemo(() => nestedOrder(listedFolders), [listedFolders]);
  const inbox = listedFolders.find((f) => f.role === "inbox");
  const categoryRows = (inboxActive: boolean) =>
    inboxCategories
      ? CATEGORIES.map((c) => (
          <Row
            key={c}
            icon={CATEGORY_ICONS[c]}
            label={texts.mail.categories.names[c]}
            title={texts.mail.categories.names[c]}
            depth={1}
            count={ui.categoryUnread?.[c] ?? 0}
            active={inboxActive && ui.inboxCategory === c}
            onClick={() => chooseCategory(c)}
          />
        ))
      : null;

  const accountCounts = unified ? accounts.map((a) => accountUnread(items, a.id, countConversations)) : [];

  return (
    <nav aria-label={texts.layout.header.menu} className="flex h-full flex-col gap-1 overflow-y-auto bg-[color:var(--nav-bg)] p-3 text-[color:var(--nav-text)]">
      <div className="mb-3 flex items-center gap-2 px-1 pt-1">
        <AppIcon size={28} alt="" />
        <span className="flex-1 text-[17px] font-extrabold tracking-[-0.01em]">Corvane</span>
        {!bridge && slotInstalled("SettingsDialog") && (
          <button type="button" aria-label={t.settings} title={t.settings} className={NAV_BUTTON} onClick={() => { useUiStore.getState().openSettings(); close(); }}>
            <Settings size={17} aria-hidden />
          </button>
        )}
      </div>
      <button
        type="button"
        className="btn-primary mb-3 shadow-compose"
        onClick={() => {
          close();
          useUiStore.getState().openComposer();
        }}
      >
        <PenSquare size={16} aria-hidden /> {texts.layout.compose}
      </button>
      <div role="group" aria-label={t.accounts} className="flex flex-wrap items-center gap-1.5 px-1">
        {accounts.length > 1 && (
          <button
            type="button"
            aria-pressed={unified}
            className={`rounded-lg px-2 py-1 text-[12px] font-semibold ${unified ? "bg-[color:var(--nav-active)]" : "hover:bg-[color:var(--nav-hover)]"}`}
            onClick={() => {
              useUiStore.getState().setUnifiedMode(true);
              close();
            }}
          >
            {t.allAccounts}
          </button>
        )}
        {accounts.map((a) => (
          <button
            key={a.id}
            type="button"
            aria-pressed={!unified && a.id === activeId}
            aria-label={a.displayName ? `${a.displayName}, ${a.email}` : a.email}
            title={a.displayName ? `${a.displayName} — ${a.email}` : a.email}
            className={`rounded-lg p-0.5 ${!unified && a.id === activeId ? "ring-2 ring-sky-500" : ""}`}
            onClick={() => chooseAccount(a)}
          >
            <AccountBadge account={a} size={11} />
          </button>
        ))}
        {!bridge && slotInstalled("AddAccountDialog") && (
          <button type="button" aria-label={t.addAccount} title={t.addAccount} className={NAV_BUTTON} onClick={() => { useUiStore.getState().setAddingAccount(true); close(); }}>
            <Plus size={16} aria-hidden />
          </button>
        )}
      </div>
      <div className="mb-2 mt-2 flex items-center gap-2 px-1">
        <div className="min-w-0 flex-1">
          <p dir="auto" className="truncate text-[14px] font-bold">
            {unified ? t.allAccounts : (active?.displayName || active?.email || "")}
          </p>
          <p dir="auto" className="truncate text-[12px] opacity-75">
            {unified ? t.accountCount(accounts.length) : active?.displayName ? active.email : ""}
          </p>
        </div>
        {!unified && active && !bridge && slotInstalled("AccountSettingsDialog") && (
          <button type="button" aria-label={t.accountSettings} title={t.accountSettingsHint} className={NAV_BUTTON} onClick={() => { useUiStore.getState().openAccountSettings(active.id); close(); }}>
            <Settings size={15} aria-hidden />
          </button>
        )}
      </div>
      <nav aria-label={t.folders} className="flex flex-col gap-0.5">
        {unified ? (
          <>
            <Row
              icon={Inbox}
              label={texts.mail.folders.inbox}
              title={texts.mail.folders.inbox}
              depth={0}
              count={accountCounts.reduce((a, b) => a + b, 0)}
              active={ui.inboxCategory === null}
              onClick={() => {
                useUiStore.getState().setInboxCategory(null);
                close();
              }}
            />
            {categoryRows(true)}
            {accounts.map((a, i) => (
              <Row key={a.id} icon={null} badge={a} label={a.displayName || a.email} title={a.email} depth={0} count={accountCounts[i]} active={false} onClick={() => chooseAccount(a)} />
            ))}
          </>
        ) : (
          treeFolders.map((f) => {
            const { label, depth, title } = folderLabel(f, listedFolders, names);
            const isCurrent = f.name === currentFolder;
            return (
              <div key={f.name} className="contents">
                <Row
                  icon={ROLE_ICONS[f.role] ?? FolderIcon}
                  label={label}
                  title={title}
                  depth={depth}
                  count={folderUnread(f, extras, countConversations)}
                  active={isCurrent && (f.role !== "inbox" || !inboxCategories || ui.inboxCategory === null)}
                  onClick={() => chooseFolder(f.name)}
                />
                {f === inbox && categoryRows(isCurrent)}
              </div>
            );
          })
        )}
      </nav>
    </nav>
  );
}
