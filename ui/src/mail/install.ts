// The mail features' side of the frame's ports, installed before the page boots.
import { installPorts } from "../app/ports";
import { useAvatarStore } from "../stores/avatars";
import { startPrefsSync } from "../stores/prefs";
import { loadedReceiptAccounts, useReceiptStore } from "../stores/receipts";

export function installMailPorts() {
  installPorts({
    syncPrefs: startPrefsSync,
    initAvatars: () => void useAvatarStore.getState().init(),
    reloadReceipts: (accountId) => void useReceiptStore.getState().load(accountId),
    receiptAccounts: loadedReceiptAccounts,
  });
}
