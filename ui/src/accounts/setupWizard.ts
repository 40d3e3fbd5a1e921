// The state and steps of the account set-up wizard, one store per open wizard: a closed
// dialog discards everything, and only a successful save creates an account.
import { createStore, type StoreApi } from "zustand/vanilla";
import { api } from "../ipc/api";
import { errorText, isCertificateFailure } from "../ipc/failures";
import { currentTexts } from "../i18n/texts";
import { useAccountStore, type Account } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import {
  isGoogleRefusal,
  isValidAddress,
  matchAddress,
  mergeDiscovery,
  oauthAccountRecord,
  passwordAccountRecord,
  unencryptedRefusalSide,
  type AddressMatch,
  type DiscoveryResult,
  type OAuthProvider,
  type Protocol,
  type ServerConfig,
} from "./servers";

export type Step = "email" | "password" | "done";
export type InvitePanel = "before" | "denied" | null;

/** A server certificate the connection test refused, as the person checks it. */
export interface RefusedCertificate {
  sha256: string;
  subject: string;
  issuer: string;
  notBefore: number;
  notAfter: number;
  /** The SHA-256 of its public key (what a pin holds). */
  publicKey?: string;
  /** Signing an account in again whose pin for that server is another key: that key. */
  pinnedKey?: string;
  /** The side that sent it and that server, "host:port". */
  side?: "incoming" | "outgoing";
  server?: string;
}

/** Every certificate a connection test refused: each side's, or the single one of an older answer. */
export function refusedCertificates(result: { certificate?: RefusedCertificate | null; certificates?: RefusedCertificate[] }) {
  if (result.certificates?.length) return result.certificates;
  return result.certificate ? [result.certificate] : [];
}

interface TestResult {
  certificate?: RefusedCertificate | null;
  certificates?: RefusedCertificate[];
  imapOk: boolean;
  smtpOk: boolean;
  server: ServerConfig;
  message?: string | null;
}

interface OAuthResult {
  flowId: string;
  email: string;
  provider: OAuthProvider;
  server: ServerConfig;
}

export interface WizardState {
  /** Adding a further address (modal) rather than the first start (full page). */
  adding: boolean;
  step: Step;
  fromDevice: boolean;
  emailText: string;
  email: string;
  password: string;
  passwordShown: boolean;
  match: AddressMatch | null;
  server: ServerConfig | null;
  handEdited: boolean;
  discovery: DiscoveryResult | null;
  discovering: "normal" | "wide" | null;
  advancedShown: boolean;
  testing: boolean;
  error: string | null;
  /** The side whose missing encryption the back end refused: the error is shown on its field. */
  unencryptedSide: "imap" | "smtp" | null;
  certProblem: boolean;
  certificates: RefusedCertificate[];
  oauthBusy: OAuthProvider | null;
  invite: InvitePanel;
  appPasswordMode: boolean;
  microsoftAvailable: boolean;
  savedAccountId: string | null;
  senderName: string;
  confirmed: { server: ServerConfig; imapOk: boolean; smtpOk: boolean } | null;
  finishing: boolean;

  setEmailText: (text: string) => void;
  setPassword: (text: string) => void;
  togglePasswordShown: () => void;
  toggleAdvanced: () => void;
  setFromDevice: (on: boolean) => void;
  setSenderName: (name: string) => void;
  /** A change in the manual editor: from now on discovery leaves the settings alone. */
  editServer: (change: Partial<ServerConfig>) => void;
  continueWithEmail: () => void;
  back: () => void;
  searchWider: () => Promise<void>;
  signIn: () => Promise<void>;
  acceptCertificate: () => Promise<void>;
  startOAuth: (provider: OAuthProvider) => Promise<void>;
  /** The invitation panel; from the password step it also starts the sign-in. */
  openGoogleInvite: (start: boolean) => void;
  abandonGoogle: () => void;
  useAppPassword: () => void;
  closeInvite: () => void;
  finish: () => Promise<void>;
}

export type WizardStore = StoreApi<WizardState>;

export function createSetupWizard(adding: boolean): WizardStore {
  // Each OAuth sign-in takes the next number; an answer for an older one is stale.
  let oauthSeq = 0;
  // Each discovery likewise: a Back then Continue with another address must not take the first answer.
  let discoverySeq = 0;

  const store = createStore<WizardState>((set, get) => {
    const discover = async (exhaustive: boolean) => {
      const seq = ++discoverySeq;
      const { email } = get();
      set({ discovering: exhaustive ? "wide" : "normal" });
      try {
        const result = (await api.discoverServer(email, exhaustive)) as DiscoveryResult;
        if (seq !== discoverySeq) return;
        const s = get();
        const base = s.match?.server ?? s.server;
        set({
          discovery: result,
          discovering: null,
          ...(s.handEdited || !base ? {} : { server: mergeDiscovery(base, result) }),
        });
      } catch (e) {
        if (seq !== discoverySeq) return;
        console.warn("discovery failed", errorText(e));
        set({ discovering: null });
      }
    };

    const accountSaved = (account: Account, confirmed: WizardState["confirmed"]) => {
      // The hold first: the root must never see the new account without it and leave the wizard.
      if (!adding) useUiStore.getState().setSetupHold(true);
      useAccountStore.getState().add(account);
      set({
        step: "done",
        savedAccountId: account.id,
        senderName: account.displayName ?? "",
        confirmed,
        invite: null,
        error: null,
        certProblem: false, certificates: [],
      });
    };

    const goToPassword = (emailText: string) => {
      const email = emailText.trim();
      const match = matchAddress(email);
      set({
        email,
        match,
        server: { ...match.server },
        discovery: null,
        handEdited: false,
        step: "password",
        error: null,
        certProblem: false, certificates: [],
      });
      void discover(false);
    };

    const runTest = async (server: ServerConfig) => {
      const { email, password } = get();
      set({ testing: true, error: null, unencryptedSide: null, certProblem: false, certificates: [] });
      const texts = currentTexts().setup;
      try {
        const result = (await api.testConnection(email, password, server)) as TestResult;
        if (!result.imapOk || !result.smtpOk) {
          const message = result.message || texts.connectionFailed;
          const refused = refusedCertificates(result);
          set({
            testing: false,
            error: message,
            unencryptedSide: unencryptedRefusalSide(message),
            // Under the allowance too, a refused certificate is one the person has not seen yet.
            certProblem: (!server.allowInvalidCerts && isCertificateFailure(message)) || refused.length > 0,
            certificates: refused,
          });
          return;
        }
        const record = passwordAccountRecord(email, result.server, server, result.server.protocol as Protocol | undefined);
        const account = (await api.saveAccount(record, password)) as Account;
        set({ testing: false });
        accountSaved(account, { server: result.server, imapOk: true, smtpOk: true });
      } catch (e) {
        const message = errorText(e);
        set({ testing: false, error: message, certProblem: !server.allowInvalidCerts && isCertificateFailure(message) });
      }
    };

    return {
      adding,
      step: "email",
      fromDevice: false,
      emailText: "",
      email: "",
      password: "",
      passwordShown: false,
      match: null,
      server: null,
      handEdited: false,
      discovery: null,
      discovering: null,
      advancedShown: false,
      testing: false,
      error: null,
      unencryptedSide: null,
      certProblem: false, certificates: [],
      oauthBusy: null,
      invite: null,
      appPasswordMode: false,
      microsoftAvailable: true,
      savedAccountId: null,
      senderName: "",
      confirmed: null,
      finishing: false,

      setEmailText: (emailText) => set({ emailText }),
      setPassword: (password) => set({ password }),
      togglePasswordShown: () => set((s) => ({ passwordShown: !s.passwordShown })),
      toggleAdvanced: () => set((s) => ({ advancedShown: !s.advancedShown })),
      setFromDevice: (fromDevice) => set({ fromDevice }),
      setSenderName: (senderName) => set({ senderName }),
      editServer: (change) => set((s) => (s.server ? { server: { ...s.server, ...change }, handEdited: true } : {})),

      continueWithEmail: () => {
        const { emailText } = get();
        if (!isValidAddress(emailText)) {
          set({ error: currentTexts().setup.invalidEmail });
          return;
        }
        goToPassword(emailText);
      },
      back: () => {
        discoverySeq++;
        set({ step: "email", error: null, certProblem: false, certificates: [], discovering: null });
      },
      searchWider: () => discover(true),
      signIn: async () => {
        const { server, testing, password } = get();
        if (!server || testing || !password) return;
        await runTest(server);
      },
      acceptCertificate: async () => {
        const { server } = get();
        if (!server) return;
        const allowed = { ...server, allowInvalidCerts: true };
        set({ server: allowed, handEdited: true });
        await runTest(allowed);
      },

      startOAuth: async (provider) => {
        const seq = ++oauthSeq;
        set({ oauthBusy: provider, error: null });
        try {
          const result = (await api.oauthLogin(provider)) as OAuthResult;
          if (seq !== oauthSeq) return;
          const record = oauthAccountRecord(result.email, result.server, result.provider);
          const account = (await api.saveOauthAccount(record, result.flowId)) as Account;
          if (seq !== oauthSeq) return;
          set({ oauthBusy: null, email: result.email });
          accountSaved(account, { server: result.server, imapOk: true, smtpOk: true });
        } catch (e) {
          if (seq !== oauthSeq) return;
          const message = errorText(e);
          if (provider === "google" && isGoogleRefusal(message)) set({ oauthBusy: null, invite: "denied" });
          else set({ oauthBusy: null, error: message });
        }
      },
      openGoogleInvite: (start) => {
        set({ invite: "before", error: null });
        if (start) void get().startOAuth("google");
      },
      abandonGoogle: () => {
        oauthSeq++;
        set({ oauthBusy: null, invite: "denied" });
      },
      useAppPassword: () => {
        oauthSeq++;
        set({ oauthBusy: null, invite: null, appPasswordMode: true, error: null });
        const s = get();
        if (s.step === "password") return;
        if (isValidAddress(s.emailText)) goToPassword(s.emailText);
        else set({ step: "email" });
      },
      closeInvite: () => {
        oauthSeq++;
        set({ oauthBusy: null, invite: null, error: null });
      },

      finish: async () => {
        const { senderName, savedAccountId, finishing } = get();
        if (finishing || !savedAccountId) return;
        if (senderName.trim()) {
          set({ finishing: true, error: null });
          try {
            const account = (await api.setDisplayName(savedAccountId, senderName.trim())) as Account;
            useAccountStore.getState().replace(account);
          } catch (e) {
            set({ finishing: false, error: errorText(e) });
            return;
          }
          set({ finishing: false });
        }
        const ui = useUiStore.getState();
        if (adding) ui.setAddingAccount(false);
        else ui.setSetupHold(false);
      },
    };
  });

  // Asked once; until it answers, Microsoft counts as available.
  api
    .oauthProvidersAvailable()
    .then((a) => store.setState({ microsoftAvailable: a?.microsoft !== false }))
    .catch(() => undefined);
  return store;
}
