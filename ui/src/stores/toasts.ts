import { create } from "zustand";

export type ToastTone = "info" | "error";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
  action?: ToastAction;
  /** Set when the notice shows its remaining seconds: the full duration. */
  countdownMs?: number;
  /** When the current countdown started (ms since epoch), restarted on release. */
  startedAt: number;
  durationMs: number;
}

export interface ToastOptions {
  tone?: ToastTone;
  action?: ToastAction;
  durationMs?: number;
  countdown?: boolean;
}

interface ToastState {
  toasts: Toast[];
  show: (text: string, options?: ToastOptions) => number;
  dismiss: (id: number) => void;
  /** Pointer over or focus inside: the notice stays. */
  hold: (id: number) => void;
  /** Pointer or focus left: the whole duration starts again. */
  release: (id: number) => void;
}

const MAX_SHOWN = 3;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
let nextId = 1;

export function defaultDuration(tone: ToastTone, hasAction: boolean): number {
  if (tone === "error") return 6000;
  if (hasAction) return 10000;
  return 3500;
}

function clearTimer(id: number) {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
}

export const useToastStore = create<ToastState>((set, get) => {
  const arm = (id: number, ms: number) => {
    clearTimer(id);
    timers.set(id, setTimeout(() => get().dismiss(id), ms));
  };
  return {
    toasts: [],
    show: (text, options = {}) => {
      const tone = options.tone ?? "info";
      const durationMs = options.durationMs ?? defaultDuration(tone, Boolean(options.action));
      const id = nextId++;
      const toast: Toast = {
        id,
        text,
        tone,
        action: options.action,
        countdownMs: options.countdown ? durationMs : undefined,
        startedAt: Date.now(),
        durationMs,
      };
      const kept = get().toasts.slice(-(MAX_SHOWN - 1));
      for (const old of get().toasts) if (!kept.includes(old)) clearTimer(old.id);
      set({ toasts: [...kept, toast] });
      arm(id, durationMs);
      return id;
    },
    dismiss: (id) => {
      clearTimer(id);
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },
    hold: (id) => clearTimer(id),
    release: (id) => {
      const t = get().toasts.find((x) => x.id === id);
      if (!t) return;
      set((s) => ({ toasts: s.toasts.map((x) => (x.id === id ? { ...x, startedAt: Date.now() } : x)) }));
      arm(id, t.durationMs);
    },
  };
});

/** The notice helper every view uses; answers the notice's id. */
export function toast(text: string, options?: ToastOptions): number {
  return useToastStore.getState().show(text, options);
}
