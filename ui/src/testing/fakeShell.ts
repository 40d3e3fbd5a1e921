// A stand-in for the native shell behind the page's one invoke interface: it answers
// commands from handlers, records every call, and delivers events to subscribers.
import type { InvokeArgs, InvokeOptions, ShellIpc } from "../ipc/shell";

export interface Call {
  cmd: string;
  args: InvokeArgs;
  options?: InvokeOptions;
}

type Handler = (args: InvokeArgs, options?: InvokeOptions) => unknown;

export interface FakeShell {
  calls: Call[];
  /** Answers a command; a thrown value becomes the rejection (the back end's error text). */
  on(cmd: string, handler: Handler | unknown): FakeShell;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  callsOf(cmd: string): Call[];
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Handler>();
  const callbacks = new Map<number, (m: unknown) => void>();
  const listeners = new Map<number, { event: string; callback: number }>();
  let nextCallback = 1;
  let nextEvent = 1;
  const calls: Call[] = [];

  const builtin: Record<string, Handler> = {
    "plugin:event|listen": (a) => {
      const { event, handler } = a as { event: string; handler: number };
      const id = nextEvent++;
      listeners.set(id, { event, callback: handler });
      return id;
    },
    "plugin:event|unlisten": (a) => {
      listeners.delete((a as { eventId: number }).eventId);
      return null;
    },
  };

  const ipc: ShellIpc = {
    invoke: (cmd, args, options) => {
      calls.push({ cmd, args, options });
      const h = handlers.get(cmd) ?? builtin[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args, options));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback: (fn) => {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
    unregisterListener: (_event, eventId) => {
      const l = listeners.get(eventId);
      if (l) callbacks.delete(l.callback);
    },
  };
  window.__CORVANE_SHELL__ = ipc;
  window.__CORVANE_SHELL_EVENTS__ = ipc;

  const shell: FakeShell = {
    calls,
    on(cmd, handler) {
      handlers.set(cmd, typeof handler === "function" ? (handler as Handler) : () => handler);
      return shell;
    },
    emit(event, payload) {
      // A snapshot: a listener added by a handler hears the next event, not this one.
      for (const [id, l] of [...listeners])
        if (l.event === event) callbacks.get(l.callback)?.({ event, id, payload });
    },
    listeners: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
  };
  return shell;
}
