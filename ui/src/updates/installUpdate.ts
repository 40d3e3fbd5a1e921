// One installation as the panel, the banner and the mandatory dialog run it: follow
// the progress event, install, then restart; a failure releases the subscription.
import { zav } from "../ipc/plugins";
import { subscribe } from "../ipc/shell";
import { PROGRESS_EVENT, errorText, type UpdateProgress } from "./updateTypes";

export interface InstallCallbacks {
  onProgress: (p: UpdateProgress) => void;
  onFailure: (text: string) => void;
}

export async function installAndRestart({ onProgress, onFailure }: InstallCallbacks): Promise<void> {
  const unlisten = subscribe<UpdateProgress>(PROGRESS_EVENT, onProgress);
  try {
    await zav.install();
    await zav.restart();
  } catch (e) {
    unlisten();
    onFailure(errorText(e));
  }
}
