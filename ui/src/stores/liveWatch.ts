// Following the place shown live: the server pushes changes (idle) or, where it cannot,
// the place is refreshed every 10 seconds (poll). The watch pauses itself when the window
// is hidden, on low battery, on a metered network and after 30 minutes without input.
import { create } from "zustand";
import { api } from "../ipc/api";
import { subscribe, type Unlisten } from "../ipc/shell";
import { currentTexts } from "../i18n/texts";
import { noteAuthFailure, useAccountStore } from "./accounts";
import { useMailStore } from "./mail";
import { toast } from "./toasts";
import { useUnifiedStore } from "./unified";

export type LiveTarget = { kind: "unified" } | { kind: "folder"; accountId: string; folder: string };
export type StopReason = "hidden" | "battery" | "metered" | "inactive" | "auth";

export const POLICY_CHECK_MS = 5000;
export const POLL_MS = 10_000;
export const INACTIVE_MS = 30 * 60 * 1000;

interface BatteryLike extends EventTarget {
  level: number;
  charging: boolean;
}
interface ConnectionLike {
  type?: string;
  saveData?: boolean;
}

export interface PolicyInput {
  hidden: boolean;
  battery: { level: number; charging: boolean } | null;
  connection: ConnectionLike | null;
  lastInteraction: number;
  now: number;
}

/** The first pause reason that applies, or null. */
export function pauseReason(p: PolicyInput): StopReason | null {
  if (p.hidden) return "hidden";
  if (p.battery && !p.battery.charging && p.battery.level <= 0.15) return "battery";
  if (p.connection && (p.connection.saveData === true || p.connection.type === "cellular")) return "metered";
  if (p.now - p.lastInteraction >= INACTIVE_MS) return "inactive";
  return null;
}

export function sameTarget(a: LiveTarget | null, b: LiveTarget | null): boolean {
  if (!a || !b) return a === b;
  if (a.kind === "unified" || b.kind === "unified") return a.kind === b.kind;
  return a.accountId === b.accountId && a.folder === b.folder;
}

export interface LiveWatchState {
  target: LiveTarget | null;
  mode: "idle" | "poll" | null;
  start: (target: LiveTarget, restart?: boolean) => Promise<void>;
  stop: (reason?: StopReason) => void;
  /** Stops a watch on that target, else starts one; answers whether it started. */
  toggle: (target: LiveTarget) => boolean;
  retarget: (target: LiveTarget | null) => void;
}

// The watch counter: every start and stop moves it, so an abandoned start changes nothing.
let generation = 0;
let lastInteraction = Date.now();
let battery: BatteryLike | null = null;
let teardown: (() => void) | null = null;

// Refreshes never overlap: requests during one collapse into one for the latest target.
let refreshing = false;
let pending: LiveTarget | null = null;

function connection(): ConnectionLike | null {
  return ((navigator as unknown as { connection?: ConnectionLike }).connection ?? null) as ConnectionLike | null;
}

function currentReason(): StopReason | null {
  return pauseReason({
    hidden: document.visibilityState === "hidden",
    battery: battery ? { level: battery.level, charging: battery.charging } : null,
    connection: connection(),
    lastInteraction,
    now: Date.now(),
  });
}

async function refreshTarget(target: LiveTarget) {
  if (target.kind === "unified") {
    await useUnifiedStore.getState().silentReload(useAccountStore.getState().accounts);
    return;
  }
  const mail = useMailStore.getState();
  if (useAccountStore.getState().activeId === target.accountId && mail.currentFolder === target.folder)
    await mail.silentSync(target.accountId);
}

export function requestRefresh(target: LiveTarget) {
  if (refreshing) {
    pending = target;
    return;
  }
  refreshing = true;
  void refreshTarget(target)
    .catch(() => undefined)
    .finally(() => {
      refreshing = false;
      const next = pending;
      pending = null;
      if (next) requestRefresh(next);
    });
}

const INTERACTIONS = ["pointerdown", "keydown", "wheel", "touchstart"] as const;

export const useLiveWatchStore = create<LiveWatchState>((set, get) => {
  const evaluate = () => {
    const reason = currentReason();
    if (reason) get().stop(reason);
  };

  return {
    target: null,
    mode: null,

    start: async (target, restart = false) => {
      const n = ++generation;
      teardown?.();
      teardown = null;
      if (!restart) lastInteraction = Date.now();
      set({ target, mode: null });

      const onInput = () => {
        lastInteraction = Date.now();
      };
      const opts = { passive: true, capture: true } as const;
      for (const e of INTERACTIONS) window.addEventListener(e, onInput, opts);
      document.addEventListener("visibilitychange", evaluate);
      const subs: Unlisten[] = [
        subscribe<{ accountId?: string; folder?: string }>("mail:folder_changed", (p) => {
          const t = get().target;
          if (t?.kind === "folder" && t.accountId === p?.accountId && t.folder === p?.folder) requestRefresh(t);
        }),
        subscribe<{ accountId?: string; folder?: string; reason?: string }>("mail:live_ended", (p) => {
          const t = get().target;
          if (t?.kind !== "folder" || t.accountId !== p?.accountId || t.folder !== p?.folder) return;
          const said = p?.reason ?? "max";
          const policy = currentReason();
          if (said === "auth") get().stop("auth");
          else if (policy) get().stop(policy);
          else void get().start(t, true);
        }),
      ];
      const check = setInterval(evaluate, POLICY_CHECK_MS);
      let poll: ReturnType<typeof setInterval> | null = null;
      let watchedBattery: BatteryLike | null = null;
      teardown = () => {
        for (const e of INTERACTIONS) window.removeEventListener(e, onInput, opts);
        document.removeEventListener("visibilitychange", evaluate);
        watchedBattery?.removeEventListener("levelchange", evaluate);
        watchedBattery?.removeEventListener("chargingchange", evaluate);
        subs.forEach((u) => u());
        clearInterval(check);
        if (poll) clearInterval(poll);
      };
      const getBattery = (navigator as unknown as { getBattery?: () => Promise<BatteryLike> }).getBattery;
      if (typeof getBattery === "function")
        void getBattery.call(navigator).then(
          (b) => {
            if (n !== generation) return;
            battery = b;
            watchedBattery = b;
            b.addEventListener("levelchange", evaluate);
            b.addEventListener("chargingchange", evaluate);
            evaluate();
          },
          () => undefined,
        );
      requestRefresh(target);

      let results: string[];
      if (target.kind === "unified") {
        const accounts = useAccountStore.getState().accounts;
        const all = await Promise.all(
          accounts.map((a) => api.liveWatchStart(a.id, "INBOX").then(String, () => null)),
        );
        results = all.filter((r): r is string => r !== null);
      } else {
        try {
          results = [String(await api.liveWatchStart(target.accountId, target.folder))];
        } catch (e) {
          // The back end's mail:live_ended (reason "auth") stops the watch as well.
          if (noteAuthFailure(target.accountId, e) && n === generation) {
            get().stop("auth");
            return;
          }
          results = [];
        }
      }
      if (n !== generation) return;
      const mode = results.length > 0 && results.every((r) => r === "idle") ? "idle" : "poll";
      set({ mode });
      if (mode === "poll")
        poll = setInterval(() => {
          if (document.visibilityState === "visible") requestRefresh(target);
        }, POLL_MS);
    },

    stop: (reason) => {
      if (!get().target) return;
      generation++;
      teardown?.();
      teardown = null;
      set({ target: null, mode: null });
      void api.liveWatchStop().catch(() => undefined);
      if (reason && reason !== "hidden") toast(currentTexts().mail.live.stopped[reason]);
    },

    toggle: (target) => {
      if (sameTarget(get().target, target)) {
        get().stop();
        return false;
      }
      void get().start(target);
      return true;
    },

    retarget: (target) => {
      const cur = get().target;
      if (!cur || sameTarget(cur, target)) return;
      if (!target) get().stop();
      else void get().start(target);
    },
  };
});

/** For tests: forgets the battery and the refresh queue of an earlier watch. */
export function resetLiveWatch() {
  useLiveWatchStore.getState().stop();
  battery = null;
  refreshing = false;
  pending = null;
}
