// An action that waits five seconds behind an "Undo" notice before it runs.
import { currentTexts } from "../i18n/texts";
import { errorText } from "../ipc/failures";
import { toast, useToastStore } from "../stores/toasts";

export const UNDO_DELAY_MS = 5000;

export interface DelayedAction {
  pending: string;
  done: string;
  /** The failure's own text; the error's text follows it. */
  failed: string;
  run: () => Promise<unknown>;
  onAbort?: () => void;
}

/** Shows the pending notice with Undo and its countdown; answers the undo function. */
export function delayedActionWithUndo(a: DelayedAction): () => void {
  const t = currentTexts().lib.mailActions;
  let undone = false;
  const undo = () => {
    if (undone) return;
    undone = true;
    clearTimeout(timer);
    useToastStore.getState().dismiss(id);
    a.onAbort?.();
    toast(t.sendCancelled);
  };
  const id = toast(a.pending, { action: { label: t.undo, run: undo }, durationMs: UNDO_DELAY_MS, countdown: true });
  const timer = setTimeout(() => {
    useToastStore.getState().dismiss(id);
    if (undone) return;
    undone = true;
    a.run().then(
      () => toast(a.done),
      (e) => {
        a.onAbort?.();
        toast(t.failedWith(a.failed, errorText(e)), { tone: "error" });
      },
    );
  }, UNDO_DELAY_MS);
  return undo;
}
