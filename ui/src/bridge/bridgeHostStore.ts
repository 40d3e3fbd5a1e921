// The page's one bridge host: a new pairing ends the previous session ("replaced"),
// creates the host session with the relay address, the ticket source, the host
// description and the excluded accounts, and keeps its latest snapshot for the view.
import { create } from "zustand";
import { api } from "../ipc/api";
import { flushPrefs, usePrefsStore } from "../stores/prefs";
import { syncedOf } from "../stores/prefsModel";
import { HostSession, HostSnapshot } from "./hostSession";
import { BridgeAccount, BridgeBackend, createMethodTable, PrefsAdapter } from "./methodTable";
import { RelayLink } from "./relayLink";

export const LINUX_HOST = { name: "Corvane sur Linux", platform: "linux" };

const prefsAdapter: PrefsAdapter = {
  read: () => syncedOf(usePrefsStore.getState()) as unknown as Record<string, unknown>,
  write: async (changes) => {
    usePrefsStore.setState(changes);
    if (!(await flushPrefs())) throw new Error("préférences non enregistrées");
  },
};

interface BridgeHostState {
  snapshot: HostSnapshot | null;
  session: HostSession | null;
  /** Pairs with the browser waiting on `channel`; `fingerprint` from the pairing text, or null for a code. */
  start(channel: string, fingerprint: string | null): Promise<void>;
  accept(readOnly: boolean): void;
  refuse(): void;
  revoke(): void;
}

export const useBridgeHostStore = create<BridgeHostState>((set, get) => ({
  snapshot: null,
  session: null,
  async start(channel, fingerprint) {
    get().session?.revoke("replaced");
    const url = await api.bridgeEndpoint();
    const accounts = ((await api.getAccounts()) ?? []) as BridgeAccount[];
    const excluded = accounts
      .filter((a) => a.authMethod === "oauth" && a.provider === "google")
      .map((a) => ({ email: a.email, reason: "google_oauth" }));
    const session: HostSession = new HostSession({
      createLink: (events) => new RelayLink({ url, getTicket: (c) => api.bridgeTicket(c) }, events),
      table: createMethodTable({ backend: api as unknown as BridgeBackend, prefs: prefsAdapter }),
      host: LINUX_HOST,
      excluded,
      onChange: (snapshot) => {
        if (get().session === session) set({ snapshot });
      },
    });
    set({ session, snapshot: session.snapshot() });
    await session.connect(channel, fingerprint);
  },
  accept: (readOnly) => get().session?.accept(readOnly),
  refuse: () => get().session?.refuse(),
  revoke: () => get().session?.revoke(),
}));
