import { errorText, isMissingCommand } from "../ipc/failures";

export interface StartupStatus {
  ready: boolean;
  phase: "opening" | "migrating" | "finishing" | "busy" | "ready" | "failed" | string;
  progress: number | null;
  error: string | null;
  keyError: boolean;
  warning: string | null;
}

export const READY: StartupStatus = {
  ready: true,
  phase: "ready",
  progress: null,
  error: null,
  keyError: false,
  warning: null,
};

export const POLL_MS = 150;
const MAX_FAILURES = 20;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Asks until the start-up gate is open or reports a failure. Intermediate answers are
 * shown through `show`; a back end without the command, or 20 failures in a row, count
 * as ready.
 */
export async function waitForStartup(
  ask: () => Promise<StartupStatus>,
  show: (status: StartupStatus) => void,
): Promise<StartupStatus> {
  let failures = 0;
  for (;;) {
    let status: StartupStatus;
    try {
      status = await ask();
    } catch (e) {
      failures += 1;
      if (isMissingCommand(e) || failures >= MAX_FAILURES) {
        if (failures >= MAX_FAILURES) console.warn("statut de démarrage indisponible :", errorText(e));
        return READY;
      }
      await sleep(POLL_MS);
      continue;
    }
    failures = 0;
    if (status.error) {
      show(status);
      return status;
    }
    if (status.ready) return status;
    show(status);
    await sleep(POLL_MS);
  }
}

/** The percentage exists only while migrating with a known fraction. */
export function migrationPercent(status: Pick<StartupStatus, "phase" | "progress">): number | null {
  if (status.phase !== "migrating" || typeof status.progress !== "number" || Number.isNaN(status.progress)) return null;
  return Math.min(100, Math.max(0, Math.floor(status.progress * 100)));
}
