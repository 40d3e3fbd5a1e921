import { api } from "../ipc/api";
import { useAccountStore } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import { ports } from "./ports";

const FOLDERS_WAIT_MS = 10000;

export interface PendingOpen {
  accountId: string;
  folder: string;
  uid?: number | null;
}

/** Opens the mail whose desktop notification was clicked, if the back end holds one. */
export async function takePendingOpen(): Promise<void> {
  let pending: PendingOpen | null;
  try {
    pending = await api.takePendingOpen();
  } catch (e) {
    console.warn("ouverture depuis la notification impossible", e);
    return;
  }
  if (pending) await openPending(pending);
}

export async function openPending(p: PendingOpen): Promise<void> {
  const accounts = useAccountStore.getState();
  if (!accounts.accounts.some((a) => a.id === p.accountId)) {
    console.warn("ouverture depuis la notification : compte inconnu", p.accountId);
    return;
  }
  const ui = useUiStore.getState();
  ui.closeMenu();
  ui.closeSettings();
  ui.setUnifiedMode(false);
  if (accounts.activeId !== p.accountId) accounts.setActive(p.accountId);
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([
    ports.foldersLoaded(p.accountId).catch(() => undefined),
    new Promise<void>((r) => (timer = setTimeout(r, FOLDERS_WAIT_MS))),
  ]);
  clearTimeout(timer);
  ports.openFolder(p.accountId, p.folder);
  if (typeof p.uid === "number") ports.openMessage(p.accountId, p.folder, p.uid);
}
