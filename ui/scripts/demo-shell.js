// A demo back end for looking at the page in a browser (see serve-strict.mjs).
(() => {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  let polls = 0;
  const accounts = [
    { id: "a1", email: "alice@example.org", displayName: "Alice", color: "#0F6CBD", protocol: "imap" },
    { id: "a2", email: "team@example.org", displayName: null, color: "#0F6CBD", protocol: "imap" },
  ];
  const answers = {
    startup_status: () =>
      ++polls < 6
        ? { ready: false, phase: "migrating", progress: polls / 6, error: null, keyError: false, warning: null }
        : { ready: true, phase: "ready", progress: null, error: null, keyError: false, warning: null },
    get_diagnostics: () => null,
    set_ui_language: () => null,
    get_accounts: () => accounts,
    accounts_needing_reauth: () => [],
    take_pending_open: () => null,
    watchers_nudge: () => null,
    "plugin:event|listen": (a) => {
      const id = nextId++;
      listeners.set(id, a);
      return id;
    },
    "plugin:event|unlisten": (a) => void listeners.delete(a.eventId),
    "plugin:notification|is_permission_granted": () => false,
  };
  window.__CORVANE_SHELL__ = window.__CORVANE_SHELL_EVENTS__ = {
    invoke: (cmd, args) =>
      new Promise((resolve, reject) =>
        setTimeout(() => (answers[cmd] ? resolve(answers[cmd](args)) : reject(`Command ${cmd} not found`)), 20),
      ),
    transformCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    unregisterListener: () => undefined,
  };
  window.demoEmit = (event, payload) => {
    for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
  };
})();
if (location.search.includes("notices"))
  setTimeout(() => {
    window.demoEmit("lists:bounce", { email: "old@example.net", listName: "Newsletter" });
    window.demoEmit("newsletter:progress", { id: "j1", listName: "Newsletter", subject: "March news", status: "paused", sent: 12, total: 40, failed: 0, error: "SMTP: 421 too many connections" });
  }, 2000);
