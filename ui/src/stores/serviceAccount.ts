// The user's Corvane account as every view sees it: the transfer identities on this
// device, the directory status, the signed-in account, its account key, and the last
// sign-in's key restore. The key operations of the account-key panel live here too.
import { create } from "zustand";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";

export interface PublicBundleView {
  email: string;
  fingerprint: string;
  encryption: { x25519: string; mlkem768: string };
  signing: { ed25519: string; mldsa65: string };
  selfSig: string;
}

export interface VltrIdentityView {
  fingerprint: string;
  keyFingerprint: string;
  email: string;
  createdAt: string;
  bundle: PublicBundleView;
}

export interface DirectoryStatus {
  baseUrl: string;
  loggedIn: boolean;
  accountId: string | null;
}

export interface DeviceView {
  fingerprint: string;
  label: string;
}

export interface AddressView {
  email: string;
  verified: boolean;
  devices?: DeviceView[];
}

export interface AccountView {
  accountId: string;
  key: { ed25519: string; emails: string[]; keyFingerprint: string | null } | null;
  previousKeys: { ed25519: string; keyFingerprint?: string | null; retiredAt: string | null }[];
  addresses: AddressView[];
}

export interface AccountKeyStatus {
  published: boolean;
  onDevice: boolean;
  keyFingerprint: string | null;
  addresses: { email: string; published: boolean }[];
  legacy: VltrIdentityView[];
}

export interface DirectoryLoginOutcome {
  outcome: "saved" | "restored" | "none" | "error";
  keys: number;
  detail: string | null;
}

export interface KeyBackupStatus {
  keyHere: boolean;
  saved: boolean;
}

/** The answers of sign-up, resend and add-address share these members. */
export interface CodeRequestAnswer {
  email: string;
  verifyToken: string | null;
  codeSent: boolean;
  sender?: string | null;
  autoVerify: boolean;
}

export interface SignupAnswer extends CodeRequestAnswer {
  accountId: string;
}

export interface VerifyAnswer {
  email: string;
  verified: boolean;
}

export interface KeyTransferStart {
  pairingId: string;
  code: string;
}

export interface AutoVerifyEvent {
  email: string;
  verified: boolean;
  error: string | null;
}

/** Four groups of four: the last 16 characters of a fingerprint without its blanks. */
export function fingerprintShort(fingerprint: string): string {
  const tail = fingerprint.replace(/\s+/g, "").slice(-16);
  return (tail.match(/.{1,4}/g) ?? []).join(" ").trim();
}

interface ServiceAccountState {
  identities: VltrIdentityView[];
  loading: boolean;
  loaded: boolean;
  error: string | null;
  directory: DirectoryStatus | null;
  account: AccountView | null;
  lastKeyRestore: DirectoryLoginOutcome | null;
  accountKey: AccountKeyStatus | null;
  accountKeyError: string | null;

  load: (force?: boolean) => Promise<void>;
  loadDirectory: () => Promise<void>;
  loadAccount: () => Promise<void>;
  loadAccountKey: () => Promise<void>;
  setupAccountKey: (replace?: boolean) => Promise<AccountKeyStatus>;
  setDirectoryUrl: (url: string) => Promise<void>;
  signup: (email: string, password: string) => Promise<SignupAnswer>;
  verify: (email: string, code: string) => Promise<VerifyAnswer>;
  login: (email: string, password: string) => Promise<DirectoryLoginOutcome>;
  logout: () => Promise<void>;
  addAddress: (email: string) => Promise<CodeRequestAnswer>;
  remove: (fingerprint: string) => Promise<void>;
  startKeyTransfer: () => Promise<KeyTransferStart>;
  pollKeyTransfer: (pairingId: string) => Promise<unknown>;
  sendKeyTransfer: (code: string, fingerprint: string) => Promise<void>;
}

/** An empty answer of the poll means the other device has not sent yet. */
function isEmptyAnswer(v: unknown): boolean {
  if (v === null || v === undefined || v === "" || v === false) return true;
  if (Array.isArray(v)) return v.length === 0;
  if (typeof v === "object") return Object.keys(v as object).length === 0;
  return false;
}

export const useServiceAccountStore = create<ServiceAccountState>((set, get) => ({
  identities: [],
  loading: false,
  loaded: false,
  error: null,
  directory: null,
  account: null,
  lastKeyRestore: null,
  accountKey: null,
  accountKeyError: null,

  load: async (force = false) => {
    const s = get();
    if (s.loading || (s.loaded && !force)) return;
    set({ loading: true, error: null });
    try {
      const identities = ((await api.listVltrIdentities()) ?? []) as VltrIdentityView[];
      set({ identities, loading: false, loaded: true });
    } catch (e) {
      set({ error: errorText(e), loading: false, loaded: true });
    }
  },

  loadDirectory: async () => {
    let directory: DirectoryStatus;
    try {
      directory = (await api.getDirectoryStatus()) as DirectoryStatus;
    } catch (e) {
      set({ error: errorText(e) });
      return;
    }
    set({ directory });
    if (directory?.loggedIn) await get().loadAccount();
    else set({ account: null, accountKey: null });
  },

  loadAccount: async () => {
    let account: AccountView;
    try {
      account = (await api.directoryMe()) as AccountView;
    } catch {
      set({ account: null, accountKey: null });
      return;
    }
    set({ account });
    await get().loadAccountKey();
  },

  loadAccountKey: async () => {
    try {
      const accountKey = (await api.getAccountKey()) as AccountKeyStatus;
      set({ accountKey, accountKeyError: null });
    } catch (e) {
      set({ accountKey: null, accountKeyError: errorText(e) });
    }
  },

  setupAccountKey: async (replace = false) => {
    const accountKey = (await api.setupAccountKey(replace)) as AccountKeyStatus;
    set({ accountKey, accountKeyError: null });
    await get().load(true);
    await get().loadAccount();
    return accountKey;
  },

  setDirectoryUrl: async (url) => {
    await api.setDirectoryUrl(url);
    await get().loadDirectory();
  },

  signup: async (email, password) => (await api.directorySignup(email, password)) as SignupAnswer,

  verify: async (email, code) => {
    const answer = (await api.directoryVerify(email, code)) as VerifyAnswer;
    await get().loadAccount();
    return answer;
  },

  login: async (email, password) => {
    const outcome = (await api.directoryLogin(email, password)) as DirectoryLoginOutcome;
    set({ lastKeyRestore: outcome });
    // A restored key brings its transfer identities: views that list them read them again.
    if (outcome?.outcome === "restored") await get().load(true);
    await get().loadDirectory();
    return outcome;
  },

  logout: async () => {
    await api.directoryLogout();
    await get().loadDirectory();
  },

  addAddress: async (email) => {
    const answer = (await api.directoryAddAddress(email)) as CodeRequestAnswer;
    await get().loadAccount();
    return answer;
  },

  remove: async (fingerprint) => {
    await api.deleteVltrIdentity(fingerprint);
    await get().load(true);
  },

  startKeyTransfer: async () => (await api.startKeyTransfer()) as KeyTransferStart,

  pollKeyTransfer: async (pairingId) => {
    const answer = await api.pollKeyTransfer(pairingId);
    if (!isEmptyAnswer(answer)) {
      await get().load(true);
      await get().loadAccount();
    }
    return answer;
  },

  sendKeyTransfer: async (code, fingerprint) => {
    await api.sendKeyTransfer(code, fingerprint);
  },
}));

/** The fingerprint of the account key when this device holds it, else null: views
 *  that read state derived from the key read it again when this changes. */
export function useAccountKeyOnDevice(): string | null {
  return useServiceAccountStore((s) => (s.accountKey?.onDevice ? (s.accountKey.keyFingerprint ?? null) : null));
}
