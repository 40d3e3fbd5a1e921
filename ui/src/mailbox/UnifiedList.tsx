// The inbox of every account in one list.
import { mailboxDisplayName } from "../mail/mailboxName";
import { useEffect, useMemo } from "react";
import { useTexts, currentTexts } from "../i18n/texts";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useReceiptStore } from "../stores/receipts";
import { useUnifiedStore } from "../stores/unified";
import { expiredGroups } from "../mail/messageMeta";
import { folderLabel, trashFolder } from "./conversations";
import { ListView, type ListSource } from "./ListView";
import { moveWithUndo, type MoveItem } from "./moves";
import { roleNames } from "./roleNames";
import type { UnifiedItem } from "./types";

export function UnifiedList() {
  const texts = useTexts();
  const accounts = useAccountStore((a) => a.accounts);
  const u = useUnifiedStore();
  const names = useMemo(() => roleNames(texts), [texts]);
  const ids = accounts.map((a) => a.id).join("\n");

  useEffect(() => {
    for (const id of ids ? ids.split("\n") : []) void useReceiptStore.getState().load(id);
  }, [ids]);

  const source: ListSource<UnifiedItem> = {
    unified: true,
    scope: `unified/${ids}`,
    accountId: null,
    isInbox: true,
    title: texts.mail.list.allAccounts,
    unread: null,
    items: u.items,
    loading: u.loading,
    refreshing: u.refreshing,
    loadingMore: u.loadingMore,
    hasMore: u.hasMore,
    moreFailed: u.moreFailed,
    error: u.error,
    rowHeight: 100,
    accountOf: (x) => x.accountId,
    accountPart: (x) => x.accountId,
    own: (x) => x.key,
    arrivalKey: (x) => x.key,
    isSelected: (x) => u.selectedKey === x.key,
    open: (head) => useUnifiedStore.getState().open(head),
    star: (head) => void useUnifiedStore.getState().toggleFlag(head),
    loadMore: () => void useUnifiedStore.getState().loadMore(useAccountStore.getState().accounts),
    refresh: () => useUnifiedStore.getState().load(useAccountStore.getState().accounts),
    liveTarget: { kind: "unified" },
    openHit: (hit) => void useMailStore.getState().openMessage(hit.accountId, hit.folder, hit.uid),
    hitFolderLabel: (hit) => {
      const folders = u.foldersByAccount[hit.accountId] ?? [];
      const f = folders.find((x) => x.name === hit.folder);
      const label = f ? folderLabel(f, folders, names).label : mailboxDisplayName(hit.folder);
      const email = accounts.find((a) => a.id === hit.accountId)?.email;
      return email ? `${label} · ${email}` : label;
    },
    account: (x) => ({ email: x.accountEmail, color: x.accountColor }),
    expiredAction: (expired) => {
      // Each account's offers go to that account's archive, else its trash.
      const moves: MoveItem[] = [];
      let allArchive = true;
      for (const g of expiredGroups(expired, Number.MAX_SAFE_INTEGER)) {
        const folders = u.foldersByAccount[g.accountId] ?? [];
        const archive = folders.find((f) => f.role === "archive" && f.name !== g.folder && f.selectable !== false)?.name;
        if (!archive) allArchive = false;
        const target = archive ?? trashFolder(folders, g.folder);
        if (!target) continue;
        for (const x of g.items) moves.push({ accountId: x.accountId, folder: x.folder, uid: x.uid, messageId: x.messageId, target });
      }
      if (moves.length === 0) return null;
      const t = texts.mail.list;
      return {
        label: allArchive ? t.expiredArchive : t.expiredTrash,
        run: () => void moveWithUndo(moves, currentTexts().mail.list.expiredCleaned(moves.length), currentTexts().mail.moveFailed),
      };
    },
  };
  return <ListView source={source} />;
}
