// The three steps of adding an address: the address, the sign-in, and the sender name.
import { useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { Check, Eye, EyeOff } from "lucide-react";
import { api } from "../ipc/api";
import { opener } from "../ipc/plugins";
import { useTexts } from "../i18n/texts";
import { createSetupWizard, type WizardState, type WizardStore } from "./setupWizard";
import { CertificatePanel } from "./CertificatePanel";
import { ManualEditor } from "./ManualEditor";
import { DiscoveryPanel } from "./DiscoveryPanel";
import { presetLabel, presetNotes } from "./presetTexts";
import { Spinner } from "./Spinner";
import { JoinForm } from "../settings/devices/JoinForm";
import { useUiStore } from "../stores/ui";
import {
  GOOGLE_APP_PASSWORDS_URL,
  MAKER_CONTACT,
  isValidAddress,
  matchAddress,
  oauthProviderFor,
  type AddressMatch,
  type OAuthProvider,
} from "./servers";

const PROVIDER_NAMES: Record<OAuthProvider, string> = { google: "Google", microsoft: "Microsoft" };

function useWizard<U>(store: WizardStore, pick: (s: WizardState) => U): U {
  return useStore(store, pick);
}

/** The wizard with its own state; `adding` makes it the further-address flavour. */
export function SetupWizard({ adding, onStep, onTyped }: {
  adding: boolean;
  onStep?: (step: WizardState["step"]) => void;
  /** Whether closing now would lose something the person typed (before the account is saved). */
  onTyped?: (typed: boolean) => void;
}) {
  const [store] = useState(() => createSetupWizard(adding));
  const step = useWizard(store, (s) => s.step);
  useEffect(() => onStep?.(step), [step, onStep]);
  const typed = useWizard(store, (s) => s.step === "password" || (s.step === "email" && s.emailText.trim() !== ""));
  useEffect(() => onTyped?.(typed), [typed, onTyped]);
  const invite = useWizard(store, (s) => s.invite);
  const t = useTexts().setup;
  const index = step === "email" ? 1 : step === "password" ? 2 : 3;
  const [fromDevice, setFromDevice] = useState(false);
  if (fromDevice) return <FromDeviceView onBack={() => setFromDevice(false)} />;
  return (
    <div className="flex w-full max-w-[420px] flex-col gap-5">
      <div className="flex gap-1.5" role="progressbar" aria-valuemin={1} aria-valuemax={3} aria-valuenow={index} aria-label={t.progress(index)}>
        {[1, 2, 3].map((n) => (
          <span key={n} data-filled={n <= index ? "" : undefined} className={`h-1 flex-1 rounded-full ${n <= index ? "bg-velta-600" : "bg-[color:var(--border-subtle)]"}`} />
        ))}
      </div>
      {invite ? <GoogleInvitePanel store={store} /> : step === "email" ? <EmailStep store={store} onOtherDevice={() => setFromDevice(true)} /> : step === "password" ? <PasswordStep store={store} /> : <DoneStep store={store} />}
    </div>
  );
}

function ServersLine({ match }: { match: AddressMatch }) {
  const t = useTexts().setup;
  const s = match.server;
  return <p className="font-mono text-[12px]">{t.hint.servers(`${s.imapHost}:${s.imapPort}`, `${s.smtpHost}:${s.smtpPort}`)}</p>;
}

function ErrorText({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" dir="auto" className="text-[13px] text-rose-700 dark:text-rose-300">
      {text}
    </p>
  );
}

/** The first start's other road: this device set up from one already in use. */
function FromDeviceView({ onBack }: { onBack: () => void }) {
  const setup = useTexts().setup;
  const t = setup.fromDevice;
  const [done, setDone] = useState(false);
  // The received accounts would end the first start at once; the summary stays until Finish.
  useEffect(() => {
    useUiStore.getState().setSetupHold(true);
    return () => useUiStore.getState().setSetupHold(false);
  }, []);
  return (
    <section aria-labelledby="setup-from-device-title" className="flex w-full max-w-[420px] flex-col gap-4">
      <div>
        <h1 id="setup-from-device-title" className="text-[22px] font-extrabold text-[color:var(--text-primary)]">
          {t.title}
        </h1>
        <p className="text-[13px] text-[color:var(--text-secondary)]">{t.body}</p>
      </div>
      <JoinForm onDone={() => setDone(true)} />
      {done ? (
        <button type="button" className="btn-primary self-start" onClick={() => useUiStore.getState().setSetupHold(false)}>
          {setup.done.finish}
        </button>
      ) : (
        <button type="button" className="self-start text-[13px] text-[color:var(--accent)] underline" onClick={onBack}>
          {t.useAddressInstead}
        </button>
      )}
    </section>
  );
}

function EmailStep({ store, onOtherDevice }: { store: WizardStore; onOtherDevice: () => void }) {
  const texts = useTexts();
  const t = texts.setup;
  const s = useWizard(store, (x) => x);
  const valid = isValidAddress(s.emailText);
  const match = valid ? matchAddress(s.emailText) : null;
  const busy = s.oauthBusy !== null;
  return (
    <section aria-labelledby="setup-email-title" className="flex flex-col gap-4">
      <div>
        <h1 id="setup-email-title" className="text-[22px] font-extrabold text-[color:var(--text-primary)]">
          {s.adding ? t.addAddress : t.email.titleFirst}
        </h1>
        <p className="text-[13px] text-[color:var(--text-secondary)]">{t.email.subtitle}</p>
      </div>
      <div className="flex flex-col gap-2">
        <button type="button" className="btn-soft" disabled={busy} onClick={() => store.getState().openGoogleInvite(false)}>
          {t.email.continueWith("Google")}
        </button>
        {s.microsoftAvailable && (
          <button type="button" className="btn-soft" disabled={busy} onClick={() => void store.getState().startOAuth("microsoft")}>
            {s.oauthBusy === "microsoft" && <Spinner />}
            {t.email.continueWith("Microsoft")}
          </button>
        )}
      </div>
      <p className="text-center text-[12px] text-[color:var(--text-tertiary)]">{t.email.orPassword}</p>
      <form
        className="flex flex-col gap-2"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          store.getState().continueWithEmail();
        }}
      >
        <label className="label" htmlFor="setup-email">
          {t.email.label}
        </label>
        <input
          id="setup-email"
          className="input"
          type="email"
          autoFocus
          autoComplete="email"
          placeholder={t.email.placeholder}
          value={s.emailText}
          onChange={(e) => store.getState().setEmailText(e.target.value)}
        />
        {match && <MatchHint match={match} />}
        {!valid && s.appPasswordMode && <p className="text-[12px] text-[color:var(--text-secondary)]">{t.googleInvite.emailHint}</p>}
        <ErrorText text={s.error} />
        <button type="submit" className="btn-primary" disabled={!valid || busy}>
          {t.email.continue}
        </button>
      </form>
      {!s.adding && (
        <button type="button" className="self-center text-[13px] text-[color:var(--accent)] underline" onClick={onOtherDevice}>
          {t.email.otherDevice}
        </button>
      )}
    </section>
  );
}

function MatchHint({ match }: { match: AddressMatch }) {
  const texts = useTexts();
  const t = texts.setup;
  const notes = match.source === "preset" ? presetNotes(match.preset, texts) : null;
  return (
    <div data-match={match.source} className="rounded-lg bg-[color:var(--bg-surface-alt)] p-2.5 text-[12.5px] text-[color:var(--text-secondary)]">
      <p className="font-semibold text-[color:var(--text-primary)]">
        {match.source === "preset" ? t.hint.detected(presetLabel(match.preset, texts)) : t.hint.unknown}
      </p>
      <ServersLine match={match} />
      {match.source === "preset" ? notes && <p>{notes}</p> : <p>{t.hint.adjust}</p>}
    </div>
  );
}

function PasswordStep({ store }: { store: WizardStore }) {
  const texts = useTexts();
  const t = texts.setup;
  const s = useWizard(store, (x) => x);
  const preset = s.match?.source === "preset" ? s.match.preset : null;
  const provider = oauthProviderFor(preset, s.discovery);
  const microsoftMissing = provider === "microsoft" && !s.microsoftAvailable;
  const googleAppPassword = provider === "google" && s.appPasswordMode;
  const card = provider && !microsoftMissing && !googleAppPassword ? provider : null;
  const label = googleAppPassword ? t.googleInvite.passwordLabel : provider === "google" ? t.password.labelOrApp : t.password.label;
  const st = store.getState();
  return (
    <section aria-labelledby="setup-password-title" className="flex flex-col gap-4">
      <div>
        <h1 id="setup-password-title" className="text-[22px] font-extrabold text-[color:var(--text-primary)]">
          {t.password.title}
        </h1>
        <p className="text-[13px] text-[color:var(--text-secondary)]">{s.email}</p>
      </div>
      <DiscoveryPanel store={store} />
      {microsoftMissing && (
        <p role="alert" data-alert="microsoft" className="rounded-lg bg-amber-50 p-2.5 text-[13px] text-amber-800 dark:bg-amber-900/30 dark:text-amber-200">
          {t.password.microsoftUnavailable}
        </p>
      )}
      {card && (
        <div data-oauth-card={card} className="rounded-lg border border-[color:var(--border-subtle)] p-3 text-[13px]">
          <p>
            {t.oauth.managedBefore}
            <strong>{PROVIDER_NAMES[card]}</strong>
            {t.oauth.managedAfter(PROVIDER_NAMES[card])}
          </p>
          <button
            type="button"
            className="btn-primary mt-2"
            disabled={s.oauthBusy !== null}
            onClick={() => (card === "google" ? st.openGoogleInvite(true) : void st.startOAuth("microsoft"))}
          >
            {s.oauthBusy === card && <Spinner />}
            {t.email.continueWith(PROVIDER_NAMES[card])}
          </button>
          {card === "google" && (
            <p className="mt-2 text-[12px] text-[color:var(--text-secondary)]">
              {t.googleInvite.body}{" "}
              <button type="button" className="underline" onClick={() => st.useAppPassword()}>
                {t.googleInvite.useAppPassword}
              </button>
            </p>
          )}
        </div>
      )}
      <form
        className="flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void st.signIn();
        }}
      >
        <label className="label" htmlFor="setup-password">
          {label}
        </label>
        <div className="flex gap-1.5">
          <input
            id="setup-password"
            className="input"
            type={s.passwordShown ? "text" : "password"}
            autoFocus
            autoComplete="current-password"
            value={s.password}
            onChange={(e) => st.setPassword(e.target.value)}
          />
          <button type="button" className="btn-ghost" aria-label={s.passwordShown ? t.password.hide : t.password.show} onClick={() => st.togglePasswordShown()}>
            {s.passwordShown ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
          </button>
        </div>
        {googleAppPassword && (
          <p className="text-[12px] text-[color:var(--text-secondary)]">
            {t.googleInvite.passwordHelp}{" "}
            <button type="button" className="underline" onClick={() => void opener.openUrl(GOOGLE_APP_PASSWORDS_URL)}>
              {t.googleInvite.createAppPassword}
            </button>
          </p>
        )}
        <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.password.keychain}</p>
        {/* Under the password, not under the server settings: the open settings would push it below the fold. */}
        {s.certProblem && (
          <CertificatePanel certificates={s.certificates} acceptLabels={{ one: t.password.certAccept, both: t.password.certAcceptBoth }} onAccept={() => void st.acceptCertificate()} busy={s.testing} />
        )}
        <button type="button" className="self-start text-[13px] font-semibold text-velta-700 dark:text-velta-300" aria-expanded={s.advancedShown} onClick={() => st.toggleAdvanced()}>
          {t.password.advanced}
        </button>
        {s.advancedShown && s.server && <ManualEditor server={s.server} onChange={st.editServer} refusal={s.error} refusedSide={s.unencryptedSide} />}
        {/* A refused certificate is told by its panel: the failure's text is the TLS library's. */}
        <ErrorText text={s.certProblem ? null : s.error} />
        <div className="flex justify-between gap-2">
          <button type="button" className="btn-ghost" onClick={() => st.back()}>
            {t.password.back}
          </button>
          <button type="submit" className="btn-primary" disabled={s.testing || !s.password}>
            {s.testing ? (
              <>
                <Spinner />
                {t.password.connecting}
              </>
            ) : (
              t.password.connect
            )}
          </button>
        </div>
      </form>
    </section>
  );
}

function GoogleInvitePanel({ store }: { store: WizardStore }) {
  const setup = useTexts().setup;
  const t = setup.googleInvite;
  const s = useWizard(store, (x) => x);
  const st = store.getState();
  const running = s.oauthBusy === "google";
  const denied = s.invite === "denied";
  return (
    <section data-panel="google-invite" data-mode={s.invite ?? undefined} className="flex flex-col gap-3 text-[13px]">
      <div role={denied ? "alert" : undefined}>
        <h1 className="text-[20px] font-extrabold text-[color:var(--text-primary)]">{denied ? t.deniedTitle : t.title}</h1>
        <p>{denied ? t.deniedBody : t.body}</p>
      </div>
      <p>
        {t.askBefore}
        <button type="button" className="underline" onClick={() => void opener.openUrl(`mailto:${MAKER_CONTACT}`)}>
          {MAKER_CONTACT}
        </button>
        .
      </p>
      <p>{t.appPassword}</p>
      <button type="button" className="self-start underline" onClick={() => void opener.openUrl(GOOGLE_APP_PASSWORDS_URL)}>
        {t.createAppPassword}
      </button>
      <ErrorText text={s.error} />
      <button type="button" className="btn-primary" disabled={running} onClick={() => void st.startOAuth("google")}>
        {running && <Spinner />}
        {denied ? t.tryAgain : setup.email.continueWith("Google")}
      </button>
      {running && (
        <button type="button" className="self-start underline" onClick={() => st.abandonGoogle()}>
          {t.blocked}
        </button>
      )}
      <button type="button" className="btn-soft" onClick={() => st.useAppPassword()}>
        {t.useAppPassword}
      </button>
      <button type="button" className="btn-ghost" onClick={() => st.closeInvite()}>
        {t.back}
      </button>
    </section>
  );
}

function DoneStep({ store }: { store: WizardStore }) {
  const t = useTexts().setup;
  const s = useWizard(store, (x) => x);
  const st = store.getState();
  const server = s.confirmed?.server;
  const incoming = server?.protocol === "pop3" ? "POP3" : "IMAP";
  return (
    <section aria-labelledby="setup-done-title" className="flex flex-col gap-4">
      <div className="flex flex-col items-center gap-1 text-center">
        <span className="flex h-12 w-12 items-center justify-center rounded-full bg-emerald-100 text-emerald-700 dark:bg-emerald-900/30 dark:text-emerald-300">
          <Check size={24} aria-hidden />
        </span>
        <h1 id="setup-done-title" className="text-[22px] font-extrabold text-[color:var(--text-primary)]">
          {t.done.title}
        </h1>
        <p className="text-[13px] text-[color:var(--text-secondary)]">{s.email}</p>
      </div>
      {server && (
        <ul className="font-mono text-[12.5px]" data-confirmed="">
          <li className="flex items-center gap-1.5">
            <Check size={14} className="text-emerald-600" aria-hidden />
            {t.done.server(incoming, server.imapHost, server.imapPort)}
          </li>
          <li className="flex items-center gap-1.5">
            <Check size={14} className="text-emerald-600" aria-hidden />
            {t.done.server("SMTP", server.smtpHost, server.smtpPort)}
          </li>
        </ul>
      )}
      <ServiceAccountPrompt email={s.email} />
      <form
        className="flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void st.finish();
        }}
      >
        <label className="label" htmlFor="setup-name">
          {t.done.nameLabel}
        </label>
        <input
          id="setup-name"
          className="input"
          dir="auto"
          maxLength={80}
          placeholder={t.done.namePlaceholder}
          value={s.senderName}
          onChange={(e) => st.setSenderName(e.target.value)}
        />
        <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.done.nameHint}</p>
        <ErrorText text={s.error} />
        <button type="submit" className="btn-primary" disabled={s.finishing}>
          {s.finishing && <Spinner />}
          {s.adding ? t.done.finish : t.done.continue}
        </button>
      </form>
    </section>
  );
}

/** Offered only when the directory says it is not signed in; no answer, no prompt. */
function ServiceAccountPrompt({ email }: { email: string }) {
  const t = useTexts().setup.corvaneAccount;
  const [shown, setShown] = useState(false);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<"restored" | "connected" | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let active = true;
    api
      .getDirectoryStatus()
      .then((status: { loggedIn?: boolean } | null) => active && setShown(status?.loggedIn === false))
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);
  if (!shown) return null;
  if (outcome) return <p role="status" className="rounded-lg bg-emerald-50 p-2.5 text-[13px] text-emerald-800 dark:bg-emerald-900/30 dark:text-emerald-300">{outcome === "restored" ? t.restored : t.connected}</p>;
  const submit = async () => {
    if (!password || busy) return;
    setBusy(true);
    setFailed(false);
    try {
      const r = (await api.directoryLogin(email, password)) as { outcome?: string } | null;
      setPassword("");
      setOutcome(r?.outcome === "restored" ? "restored" : "connected");
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Box>
      <p className="font-semibold">{t.question}</p>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.body}</p>
      <input
        className="input mt-2"
        type="password"
        aria-label={t.password}
        placeholder={t.password}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void submit();
          }
        }}
      />
      {failed && <p role="alert" className="text-[12.5px] text-rose-700">{t.failed}</p>}
      <button type="button" className="btn-soft mt-2" disabled={!password || busy} onClick={() => void submit()}>
        {busy && <Spinner />}
        {t.connect}
      </button>
    </Box>
  );
}

function Box({ children }: { children: ReactNode }) {
  return <div className="rounded-lg border border-[color:var(--border-subtle)] p-3 text-[13px]">{children}</div>;
}
