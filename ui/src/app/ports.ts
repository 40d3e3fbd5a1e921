// What the frame asks of the mailbox, preference and receipt features. Those features
// install their implementations at start; until then each port does nothing.

export interface RootPorts {
  /** Synchronises the preferences with the back end. */
  syncPrefs: () => Promise<void>;
  /** Reads the profile-picture switch. */
  initAvatars: () => void;
  /** The active account changed: reset the mail store, load its folders, start its sync; answers the stop. */
  openAccount: (accountId: string) => () => void;
  refreshActiveList: () => void;
  reloadUnified: (accountIds: string[], silent: boolean) => void;
  refreshFolders: (accountId: string) => void;
  /** Syncs the open folder of the active account silently, when one is open. */
  syncOpenFolder: (accountId: string) => void;
  reloadReceipts: (accountId: string) => void;
  /** Accounts whose receipts were loaded (for the periodic reload in web-bridge mode). */
  receiptAccounts: () => string[];
  /** Resolves once the account's folders are loaded. */
  foldersLoaded: (accountId: string) => Promise<void>;
  /** Selects the folder unless it is already the open one. */
  openFolder: (accountId: string, folder: string) => void;
  openMessage: (accountId: string, folder: string, uid: number) => void;
  /** Moves the selection of the list by one (+1 next, -1 previous). */
  selectRelative: (delta: 1 | -1) => void;
  /** Whether a message is open or loading in the reader. */
  messageOpen: () => boolean;
  /** Calls the listener whenever that may have changed; answers the stop. */
  watchMessageOpen: (listener: () => void) => () => void;
  closeMessage: () => void;
}

const noop = () => undefined;

const defaults: RootPorts = {
  syncPrefs: async () => undefined,
  initAvatars: noop,
  openAccount: () => noop,
  refreshActiveList: noop,
  reloadUnified: noop,
  refreshFolders: noop,
  syncOpenFolder: noop,
  reloadReceipts: noop,
  receiptAccounts: () => [],
  foldersLoaded: async () => undefined,
  openFolder: noop,
  openMessage: noop,
  selectRelative: noop,
  messageOpen: () => false,
  watchMessageOpen: () => noop,
  closeMessage: noop,
};

export const ports: RootPorts = { ...defaults };

export function installPorts(partial: Partial<RootPorts>) {
  Object.assign(ports, partial);
}

export function resetPorts() {
  Object.assign(ports, defaults);
}
