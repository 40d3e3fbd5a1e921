// The one seam to the native shell. The shell (or, in web-bridge mode, the hosting
// page) installs `window.__CORVANE_SHELL__` (invoke and the callback registry) and
// `window.__CORVANE_SHELL_EVENTS__` (the listener registry) before the bundle runs;
// nothing else in the page talks to the back end.

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  /** Extra request headers; used only when the body is raw bytes. */
  headers?: Record<string, string>;
}

export interface ShellIpc {
  /** Runs a command; resolves with its JSON answer, rejects with the back end's error text. */
  invoke(cmd: string, args: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  /** Registers a function the shell can call back by id (events use once = false). */
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
  /** Forgets a callback registered with transformCallback. */
  unregisterCallback(id: number): void;
  /** Drops the page-side listener record of an event subscription. */
  unregisterListener(event: string, eventId: number): void;
}

export type ShellCore = Pick<ShellIpc, "invoke" | "transformCallback" | "unregisterCallback">;
export type ShellEvents = Pick<ShellIpc, "unregisterListener">;

declare global {
  interface Window {
    __CORVANE_SHELL__?: ShellCore;
    __CORVANE_SHELL_EVENTS__?: ShellEvents;
    __VELTA_WEB_BRIDGE__?: unknown;
  }
}

export function shell(): ShellIpc {
  const core = window.__CORVANE_SHELL__;
  const events = window.__CORVANE_SHELL_EVENTS__;
  if (!core || !events) throw new Error("shell IPC unavailable");
  return {
    invoke: (cmd, args, options) => core.invoke(cmd, args, options),
    transformCallback: (fn, once) => core.transformCallback(fn, once),
    unregisterCallback: (id) => core.unregisterCallback(id),
    unregisterListener: (event, eventId) => events.unregisterListener(event, eventId),
  };
}

/** Hands command, arguments and options unchanged to the shell: no timeout, no retry, no queue. */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  try {
    return shell().invoke(cmd, args, options) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget =
  | { kind: "Any" }
  | { kind: "AnyLabel"; label: string }
  | { kind: string; label?: string };

export interface ListenOptions {
  target?: string | EventTarget;
}

export type Unlisten = () => void;

function eventTarget(target: ListenOptions["target"]): EventTarget {
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  if (target && typeof target === "object") return target;
  return { kind: "Any" };
}

/** Subscribes to a back-end event; resolves to the unsubscribe function. */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options: ListenOptions = {},
): Promise<Unlisten> {
  const ipc = shell();
  const callbackId = ipc.transformCallback(handler as (m: unknown) => void, false);
  const eventId = await invoke<number>("plugin:event|listen", {
    event,
    target: eventTarget(options.target),
    handler: callbackId,
  });
  return () => {
    ipc.unregisterListener(event, eventId);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

/**
 * Subscription with the teardown rule every subscriber follows: when torn down before
 * the subscription resolved, the unsubscribe function is called as soon as it arrives,
 * and the handler is never called after teardown.
 */
export function subscribe<T>(event: string, handler: (payload: T) => void, onReady?: () => void): Unlisten {
  let active = true;
  let unlisten: Unlisten | null = null;
  listen<T>(event, (e) => {
    if (active) handler(e.payload);
  }).then(
    (un) => {
      if (!active) return un();
      unlisten = un;
      onReady?.();
    },
    (err) => console.warn("abonnement impossible", event, err),
  );
  return () => {
    active = false;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

/** Web-bridge mode: the hosting page set the flag and serves the IPC itself. */
export function isWebBridge(): boolean {
  return Boolean(window.__VELTA_WEB_BRIDGE__);
}

export function isAndroid(ua: string = navigator.userAgent): boolean {
  return /android/i.test(ua);
}

export function isDesktop(ua: string = navigator.userAgent): boolean {
  return !isWebBridge() && !/android|iphone|ipad/i.test(ua);
}
