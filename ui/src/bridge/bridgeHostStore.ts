// The page's one bridge host: a new pairing ends the previous session ("replaced"),
// creates the host session with the relay address, the ticket source, the host
// description and the excluded accounts, and keeps its latest snapshot for the view.
import { create } from "zustand";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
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

const PAIRING_TEXT = /^corvane-web:([A-Za-z0-9_-]{22}):([A-Za-z0-9_-]{22})$/;

/** A pasted pairing text's channel and fingerprint; null for anything else (a code). */
export function parsePairingText(input: string): { channel: string; fingerprint: string } | null {
  const m = PAIRING_TEXT.exec(input.trim());
  return m ? { channel: m[1], fingerprint: m[2] } : null;
}

interface BridgeHostState {
  snapshot: HostSnapshot | null;
  session: HostSession | null;
  error: string | null;
  /** A pairing text or a code (resolved by the service) typed in the view. */
  connect(input: string): Promise<void>;
  /** Ends a session still running, then forgets it. */
  clear(): void;
  /** Pairs with the browser waiting on `channel`; `fingerprint` from the pairing text, or null for a code. */
  start(channel: string, fingerprint: string | null): Promise<void>;
  accept(readOnly: boolean): void;
  refuse(): void;
  revoke(): void;
}

export const useBridgeHostStore = create<BridgeHostState>((set, get) => ({
  snapshot: null,
  session: null,
  error: null,
  async connect(input) {
    set({ error: null, snapshot: null });
    try {
      const pairing = parsePairingText(input);
      const channel = pairing ? pairing.channel : await api.bridgeResolve(input);
      await get().start(channel, pairing?.fingerprint ?? null);
    } catch (e) {
      get().session?.revoke("lost");
      set({ session: null, snapshot: null, error: errorText(e) });
    }
  },
  clear() {
    const { session, snapshot } = get();
    if (session && snapshot?.state !== "ended") session.revoke();
    set({ session: null, snapshot: null, error: null });
  },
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
