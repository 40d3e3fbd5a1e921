import { currentTexts } from "../i18n/texts";
import { useLiveWatchStore, type LiveTarget } from "../stores/liveWatch";
import { toast } from "../stores/toasts";

/** The user's live toggle: a notice when it starts. */
export function toggleLive(target: LiveTarget | null) {
  if (!target) return;
  if (useLiveWatchStore.getState().toggle(target)) toast(currentTexts().mail.live.started);
}
