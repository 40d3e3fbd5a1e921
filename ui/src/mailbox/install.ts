// The mailbox's side of the frame: its views in the slots and its operations behind the ports.
import { installPorts } from "../app/ports";
import { installSlots } from "../app/slots";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useUiStore } from "../stores/ui";
import { useUnifiedStore } from "../stores/unified";
import { selectRelative } from "./activeList";
import { Header } from "./Header";
import { MessageList } from "./MessageList";
import { SideNav } from "./SideNav";
import { UnifiedList } from "./UnifiedList";

const accountsOf = (ids: string[]) => useAccountStore.getState().accounts.filter((a) => ids.includes(a.id));

/** Resolves once that account's folder list is shown, or its loading ended. */
function foldersLoaded(accountId: string): Promise<void> {
  const done = () => {
    const s = useMailStore.getState();
    return s.foldersAccountId === accountId && !s.loadingFolders && (s.folders.length > 0 || s.error !== null);
  };
  if (done()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useMailStore.subscribe(() => {
      if (!done()) return;
      stop();
      resolve();
    });
  });
}

export function installMailbox() {
  installSlots({ SideNav, Header, MessageList, UnifiedList });
  installPorts({
    openAccount: (accountId) => {
      const mail = useMailStore.getState();
      mail.reset();
      void mail.loadFolders(accountId);
      mail.startAutoSync(accountId);
      return () => useMailStore.getState().stopAutoSync();
    },
    refreshActiveList: () => {
      const id = useAccountStore.getState().activeId;
      if (id && !useUiStore.getState().unifiedMode) void useMailStore.getState().refresh(id);
    },
    reloadUnified: (ids, silent) => {
      const unified = useUnifiedStore.getState();
      void (silent ? unified.silentReload(accountsOf(ids)) : unified.load(accountsOf(ids)));
    },
    refreshFolders: (accountId) => void useMailStore.getState().silentRefreshFolders(accountId),
    syncOpenFolder: (accountId) => {
      if (useMailStore.getState().currentFolder) void useMailStore.getState().silentSync(accountId);
    },
    foldersLoaded,
    openFolder: (accountId, folder) => {
      const s = useMailStore.getState();
      if (s.foldersAccountId !== accountId || s.currentFolder !== folder) void s.selectFolder(accountId, folder);
    },
    openMessage: (accountId, folder, uid) => void useMailStore.getState().openMessage(accountId, folder, uid),
    selectRelative,
    messageOpen: () => {
      const s = useMailStore.getState();
      return s.currentEmail !== null || s.loadingEmail;
    },
    watchMessageOpen: (listener) => useMailStore.subscribe(listener),
    closeMessage: () => {
      useMailStore.getState().closeEmail();
      useUnifiedStore.setState({ selectedKey: null });
    },
  });
}
