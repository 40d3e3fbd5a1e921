// Moving messages with an undo: the move goes through the mail store, the undo puts each
// message back by its Message-ID, since the uid in the target folder is unknown here.
import { api } from "../ipc/api";
import { currentTexts } from "../i18n/texts";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { toast } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { useUnifiedStore } from "../stores/unified";

export interface MoveItem {
  accountId: string;
  folder: string;
  uid: number;
  messageId?: string | null;
  target: string;
}

/** Moves one after the other; the first failure ends the loop. Answers how many moved. */
export async function moveWithUndo(items: readonly MoveItem[], doneText: string, failedText: string): Promise<number> {
  const moved: MoveItem[] = [];
  for (const item of items) {
    const ok = await useMailStore.getState().moveTo(item.accountId, item.folder, item.uid, item.target);
    if (!ok) {
      toast(failedText, { tone: "error" });
      break;
    }
    moved.push(item);
  }
  if (moved.length === 0) return 0;
  const undoable = moved.filter((m) => Boolean(m.messageId));
  const t = currentTexts().lib.mailActions;
  toast(doneText, undoable.length > 0 ? { action: { label: t.undo, run: () => void undoMoves(undoable) } } : undefined);
  return moved.length;
}

export async function undoMoves(moved: readonly MoveItem[]) {
  let all = true;
  for (const m of moved) {
    let ok = false;
    try {
      ok = (await api.restoreEmail(m.accountId, m.target, m.messageId as string, m.folder)) === true;
    } catch {
      ok = false;
    }
    if (!ok) all = false;
  }
  const t = currentTexts().lib.mailActions;
  toast(all ? t.restored : t.restoreFailed, all ? undefined : { tone: "error" });
  const accounts = useAccountStore.getState();
  if (useUiStore.getState().unifiedMode) await useUnifiedStore.getState().silentReload(accounts.accounts);
  else if (moved[0] && accounts.activeId === moved[0].accountId) await useMailStore.getState().refresh(moved[0].accountId);
}
