// The list of the open folder of the active account.
import { mailboxDisplayName } from "../mail/mailboxName";
import { useEffect, useMemo } from "react";
import { api } from "../ipc/api";
import { useTexts } from "../i18n/texts";
import { currentTexts } from "../i18n/texts";
import { selectActiveAccount, useAccountStore } from "../stores/accounts";
import { folderUnread, useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useReceiptStore } from "../stores/receipts";
import { toast } from "../stores/toasts";
import { archiveTarget, folderLabel, isPop3, trashFolder, type RowGroup } from "./conversations";
import { ListView, type ListSource } from "./ListView";
import { moveWithUndo, type MoveItem } from "./moves";
import { roleNames } from "./roleNames";
import type { MessageSummary } from "./types";
import type { SwipeAction } from "./MessageRow";

/** The folder a left swipe sends to: an archive (made when needed), else the trash. */
export async function resolveArchive(accountId: string, folders: Parameters<typeof archiveTarget>[0], current: string, pop3: boolean) {
  const target = archiveTarget(folders, current, pop3);
  if (!target) return null;
  if (target.kind === "folder") return target.name;
  let name: string | null = null;
  try {
    name = (await api.ensureArchiveFolder(accountId, current)) || null;
  } catch {
    name = null;
  }
  if (name) void useMailStore.getState().silentRefreshFolders(accountId);
  return name;
}

export function MessageList() {
  const texts = useTexts();
  const account = useAccountStore(selectActiveAccount);
  const accounts = useAccountStore((a) => a.accounts);
  const m = useMailStore();
  const prefs = usePrefsStore();
  const accountId = account?.id ?? null;
  const folder = m.folders.find((f) => f.name === m.currentFolder) ?? null;
  const countConversations = prefs.conversations && prefs.unreadCount === "conversations";
  const pop3 = accountId ? isPop3(accounts, accountId, account) : false;

  useEffect(() => {
    if (accountId) void useReceiptStore.getState().load(accountId);
  }, [accountId]);

  const names = useMemo(() => roleNames(texts), [texts]);
  const current = m.currentFolder;

  const source: ListSource<MessageSummary> = {
    unified: false,
    scope: `${accountId ?? ""}\0${current ?? ""}`,
    accountId,
    isInbox: folder?.role === "inbox",
    title: folder ? folderLabel(folder, m.folders, names).label : mailboxDisplayName(current ?? ""),
    unread: folder ? folderUnread(folder, accountId ? m.unreadExtras[accountId] : undefined, countConversations) : 0,
    items: m.emails,
    loading: m.loadingEmails,
    refreshing: m.refreshingEmails,
    loadingMore: m.loadingMore,
    hasMore: m.hasMore,
    moreFailed: m.moreFailed,
    error: m.error,
    rowHeight: 84,
    accountOf: () => accountId ?? "",
    accountPart: () => "",
    own: (x) => x.uid,
    arrivalKey: (x) => String(x.uid),
    isSelected: (x) => m.selectedUid === x.uid && m.openFolder === current,
    open: (head) => (accountId ? useMailStore.getState().selectEmail(accountId, head.uid) : undefined),
    star: (head) => {
      if (accountId && current) void useMailStore.getState().markFlagged(accountId, head.folder ?? current, head.uid, !head.flagged);
    },
    loadMore: () => {
      if (accountId) void useMailStore.getState().loadMore(accountId);
    },
    refresh: async () => {
      if (accountId) await useMailStore.getState().refresh(accountId);
    },
    liveTarget: accountId && current ? { kind: "folder", accountId, folder: current } : null,
    openHit: (hit) => void useMailStore.getState().viewEmail(hit.accountId, hit.folder, hit.uid),
    hitFolderLabel: (hit) => {
      const f = m.folders.find((x) => x.name === hit.folder);
      return f ? folderLabel(f, m.folders, names).label : mailboxDisplayName(hit.folder);
    },
    swipes: (g) => swipesFor(g),
    expiredAction: (expired) => {
      if (!accountId || !current) return null;
      const archive = m.folders.find((f) => f.role === "archive" && f.name !== current && f.selectable !== false)?.name ?? null;
      const target = archive ?? trashFolder(m.folders, current);
      if (!target) return null;
      const t = texts.mail.list;
      return {
        label: archive ? t.expiredArchive : t.expiredTrash,
        run: () =>
          void moveWithUndo(
            expired.map((x) => ({ accountId, folder: x.folder ?? current, uid: x.uid, messageId: x.messageId, target })),
            currentTexts().mail.list.expiredCleaned(expired.length),
            currentTexts().mail.moveFailed,
          ),
      };
    },
  };

  function swipesFor(g: RowGroup<MessageSummary>): { left: SwipeAction | null; right: SwipeAction | null } {
    if (!accountId || !current) return { left: null, right: null };
    const t = texts.mail;
    const items = (target: string): MoveItem[] =>
      g.members.map((x) => ({ accountId, folder: x.folder ?? current, uid: x.uid, messageId: x.messageId, target }));
    const archive = archiveTarget(m.folders, current, pop3);
    const trash = trashFolder(m.folders, current);
    let left: SwipeAction | null = null;
    if (archive)
      left = {
        label: t.archive,
        tone: "green",
        icon: "archive",
        run: () =>
          void (async () => {
            const name = await resolveArchive(accountId, useMailStore.getState().folders, current, pop3);
            if (!name) return toast(currentTexts().mail.view.archiveFailed, { tone: "error" });
            await moveWithUndo(items(name), currentTexts().mail.archived, currentTexts().mail.moveFailed);
          })(),
      };
    else if (trash)
      left = {
        label: t.list.swipeTrash,
        tone: "red",
        icon: "trash",
        run: () => void moveWithUndo(items(trash), currentTexts().mail.movedToTrash, currentTexts().mail.moveFailed),
      };
    const right: SwipeAction = {
      label: g.unread ? t.list.swipeRead : t.list.swipeUnread,
      tone: "blue",
      icon: "read",
      run: () =>
        void (async () => {
          for (const x of g.members) await useMailStore.getState().markRead(accountId, x.folder ?? current, x.uid, g.unread);
        })(),
    };
    return { left, right };
  }

  if (!accountId) return null;
  return <ListView source={source} />;
}
