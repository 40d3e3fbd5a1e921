import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { deferred } from "../testing/deferred";
import { EARLY_MS } from "../ipc/early";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useLanguageStore } from "../i18n/store";
import { useToastStore } from "../stores/toasts";
import { boot } from "./boot";
import { migrationPercent, READY, type StartupStatus } from "./poll";

const status = (over: Partial<StartupStatus> = {}): StartupStatus => ({
  ready: false,
  phase: "opening",
  progress: null,
  error: null,
  keyError: false,
  warning: null,
  ...over,
});

/** Answers the queued results in order; the last one repeats. */
function answers(...list: (StartupStatus | { fail: string })[]) {
  let i = 0;
  return () => {
    const a = list[Math.min(i++, list.length - 1)];
    if ("fail" in a) throw a.fail;
    return a;
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  useLanguageStore.getState().setChoice("en");
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  vi.useRealTimers();
  useLanguageStore.getState().setChoice("auto");
});

function setup(startup: () => unknown) {
  return installFakeShell()
    .on("startup_status", startup)
    .on("get_diagnostics", null)
    .on("set_ui_language", null);
}

const names = (shell: ReturnType<typeof setup>) => shell.calls.map((c) => c.cmd);

describe("start-up poll", () => {
  it("asks every 150 ms until ready, then tells the back end the language and draws the app", async () => {
    const shell = setup(answers(status(), status({ phase: "migrating", progress: 0.5 }), status({ ready: true, phase: "ready" })));
    const render = vi.fn();
    const done = boot(render);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("startup_status")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(149);
    expect(shell.callsOf("startup_status")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf("startup_status")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(150);
    await done;
    expect(names(shell)).toEqual(["startup_status", "startup_status", "startup_status", "get_accounts", "get_diagnostics", "set_ui_language"]);
    expect(shell.callsOf("set_ui_language")[0].args).toEqual({ code: "en" });
    // Two start-up screens, then the application.
    expect(render).toHaveBeenCalledTimes(3);
  });

  it("a back end ready at once never shows the start-up screen", async () => {
    setup(() => READY);
    const render = vi.fn();
    await boot(render);
    expect(render).toHaveBeenCalledTimes(1);
  });

  it.each(["Command startup_status not found", "unknown command startup_status", "store: key not found"])(
    "a failure %j counts as a shell without the gate: ready at once",
    async (fail) => {
      const shell = setup(answers({ fail }));
      await boot(vi.fn());
      expect(names(shell)).toEqual(["startup_status", "get_accounts", "get_diagnostics", "set_ui_language"]);
    },
  );

  it("gives up after 20 failures in a row, but 19 failures and an answer keep polling", async () => {
    const fail = { fail: "IPC: busy" };
    const shell = setup(answers(...Array(19).fill(fail), status(), ...Array(19).fill(fail), status({ ready: true })));
    const done = boot(vi.fn());
    await vi.advanceTimersByTimeAsync(150 * 40);
    await done;
    expect(shell.callsOf("startup_status")).toHaveLength(40);

    const shell2 = setup(answers(fail));
    const done2 = boot(vi.fn());
    await vi.advanceTimersByTimeAsync(150 * 25);
    await done2;
    expect(shell2.callsOf("startup_status")).toHaveLength(20);
    expect(shell2.callsOf("set_ui_language")).toHaveLength(1);
  });

  it("stops for good on a start-up error, without telling the language", async () => {
    const shell = setup(() => status({ error: "keyring: locked", keyError: true, phase: "failed" }));
    const render = vi.fn();
    await boot(render);
    expect(render).toHaveBeenCalledTimes(1);
    expect(names(shell)).toEqual(["startup_status"]);
  });

  it("shows a start-up warning as a 15 s error notice and goes on", async () => {
    setup(() => status({ ready: true, phase: "ready", warning: "search" }));
    await boot(vi.fn());
    const [notice] = useToastStore.getState().toasts;
    expect(notice).toMatchObject({ tone: "error", durationMs: 15000 });
    expect(notice.text).toBe("Incomplete startup: background fetching or search stopped (search). Restart Corvane.");
  });

  it.each([
    [{ phase: "migrating", progress: 0.456 }, 45],
    [{ phase: "migrating", progress: 1.7 }, 100],
    [{ phase: "migrating", progress: null }, null],
    [{ phase: "opening", progress: 0.5 }, null],
  ])("percentage of %j", (s, expected) => expect(migrationPercent(s)).toBe(expected));
});

describe("the first screen's reads beside the start-up steps", () => {
  const OTHER = { name: "Archive", displayName: "Archive", role: "archive", unread: 0 };
  const INBOX = { name: "Boîte", displayName: "Boîte", role: "inbox", unread: 1 };
  const page = [{ uid: 7, seen: false, subject: "hello", receivedAt: 1_700_000_000 }];

  afterEach(() => {
    useMailStore.getState().reset();
    useAccountStore.setState({ accounts: [], activeId: null, loading: true, error: null });
  });

  /** A back end whose language step is held until `language.resolve`. */
  function held() {
    const language = deferred();
    const shell = installFakeShell()
      .on("startup_status", READY)
      .on("get_diagnostics", null)
      .on("set_ui_language", () => language.promise)
      .on("get_accounts", [{ id: "a1", email: "a@x.test" }, { id: "a2", email: "b@x.test" }])
      .on("cached_folders", [OTHER, INBOX])
      .on("cached_emails", page)
      .on("fetch_folders", () => new Promise(() => undefined))
      .on("fetch_emails", () => new Promise(() => undefined));
    return { shell, language };
  }

  it("asks the first account's cached inbox page while the language step still waits, and the stores take those answers", async () => {
    const { shell, language } = held();
    const render = vi.fn();
    const done = boot(render);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(shell)).toEqual(expect.arrayContaining(["get_accounts", "cached_folders", "cached_emails", "set_ui_language"]));
    expect(shell.callsOf("cached_folders")[0].args).toEqual({ accountId: "a1" });
    // The inbox by its role, not the first folder listed.
    expect(shell.callsOf("cached_emails")[0].args).toEqual({ accountId: "a1", folder: "Boîte", page: 0 });
    expect(render).not.toHaveBeenCalled();
    language.resolve(null);
    await done;
    expect(render).toHaveBeenCalledTimes(1);

    // What the root does on mount, then on the active account.
    await useAccountStore.getState().load();
    expect(useAccountStore.getState().activeId).toBe("a1");
    useMailStore.getState().reset();
    void useMailStore.getState().loadFolders("a1");
    await vi.advanceTimersByTimeAsync(0);
    expect(useMailStore.getState()).toMatchObject({ currentFolder: "Boîte", loadingEmails: false, refreshingEmails: true });
    expect(useMailStore.getState().emails.map((e) => e.uid)).toEqual([7]);
    for (const cmd of ["get_accounts", "cached_folders", "cached_emails"]) expect(shell.callsOf(cmd)).toHaveLength(1);
    expect(shell.callsOf("fetch_folders")).toHaveLength(1);
    expect(shell.callsOf("fetch_emails")).toHaveLength(1);

    // Each answer serves once: a later read goes to the back end.
    await useAccountStore.getState().load();
    expect(shell.callsOf("get_accounts")).toHaveLength(2);
  });

  it("a read that failed ahead is asked again by its store, and a stale one is not served", async () => {
    const { shell, language } = held();
    let cacheFails = true;
    shell.on("cached_emails", () => {
      if (cacheFails) throw "database: busy";
      return page;
    });
    language.resolve(null);
    await boot(vi.fn());
    cacheFails = false;
    void useMailStore.getState().selectFolder("a1", "Boîte");
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("cached_emails")).toHaveLength(2);
    expect(useMailStore.getState().emails.map((e) => e.uid)).toEqual([7]);

    // Past its freshness the folders asked ahead are asked again.
    await vi.advanceTimersByTimeAsync(EARLY_MS + 1);
    void useMailStore.getState().loadFolders("a1");
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("cached_folders")).toHaveLength(2);
  });

  it.each([
    ["no account", [], ["get_accounts"]],
    ["an unreadable account list", "database: locked", ["get_accounts"]],
  ])("with %s nothing more is asked ahead", async (_name, accounts, asked) => {
    const { shell, language } = held();
    shell.on("get_accounts", () => {
      if (typeof accounts === "string") throw accounts;
      return accounts;
    });
    language.resolve(null);
    await boot(vi.fn());
    expect(names(shell).filter((n) => n.startsWith("get_accounts") || n.startsWith("cached_"))).toEqual(asked);
    // The root's own load still reports the failure.
    await useAccountStore.getState().load();
    expect(useAccountStore.getState().error).toBe(typeof accounts === "string" ? accounts : null);
  });
});
