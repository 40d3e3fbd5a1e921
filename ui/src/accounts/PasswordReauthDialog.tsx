// Entering the password again for an account the server stopped accepting.
import { useState } from "react";
import { Eye, EyeOff, X } from "lucide-react";
import { Modal } from "../app/Modal";
import { api } from "../ipc/api";
import { opener } from "../ipc/plugins";
import { errorText, isCertificateFailure } from "../ipc/failures";
import { useTexts } from "../i18n/texts";
import { useAccountStore, type Account } from "../stores/accounts";
import { GOOGLE_APP_PASSWORDS_URL, type ServerConfig } from "./servers";
import { CertificatePanel } from "./CertificatePanel";
import { refusedCertificates, type RefusedCertificate } from "./setupWizard";
import { Spinner } from "./Spinner";

interface Props {
  account: Account;
  appPassword: boolean;
  /**
   * Opened from a certificate refusal: the certificate changed since the user accepted one,
   * so the allowance is asked for again instead of carried over.
   */
  offerAllowance?: boolean;
  onClose: () => void;
}

function serversOf(a: Account, allowInvalidCerts: boolean): ServerConfig {
  return {
    imapHost: a.imapHost as string,
    imapPort: a.imapPort as number,
    imapSecurity: a.imapSecurity as ServerConfig["imapSecurity"],
    smtpHost: a.smtpHost as string,
    smtpPort: a.smtpPort as number,
    smtpSecurity: a.smtpSecurity as ServerConfig["smtpSecurity"],
    protocol: a.protocol ?? "imap",
    allowInvalidCerts,
  };
}

export function PasswordReauthDialog({ account, appPassword, offerAllowance = false, onClose }: Props) {
  const texts = useTexts();
  const t = texts.accounts.reauth;
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [certProblem, setCertProblem] = useState(false);
  const [certificates, setCertificates] = useState<RefusedCertificate[]>([]);
  const [allowance, setAllowance] = useState(offerAllowance ? false : Boolean(account.allowInvalidCerts));

  const run = async (allow: boolean) => {
    if (!password || busy) return;
    setBusy(true);
    setError(null);
    setCertProblem(false);
    setCertificates([]);
    const fail = (message: string, refused: RefusedCertificate[] = []) => {
      setError(message);
      // Under the allowance too, a refused certificate is one the person has not seen yet.
      setCertProblem((!allow && isCertificateFailure(message)) || refused.length > 0);
      setCertificates(refused);
      setBusy(false);
    };
    try {
      // With the account's id: a certificate other than the one it accepted is told as a change.
      const result = (await api.testConnection(account.email, password, serversOf(account, allow), account.id)) as {
        imapOk: boolean;
        message?: string | null;
        certificate?: RefusedCertificate | null;
        certificates?: RefusedCertificate[];
      };
      // Sending may still work through another path; only the incoming side proves the password.
      if (!result.imapOk) return fail(result.message || t.connectionFailed, refusedCertificates(result));
      // Without the allowance asked again, the test met the account's own pins under its own
      // allowance: passing, the account keeps it.
      await api.saveAccount({ ...account, allowInvalidCerts: allow || Boolean(account.allowInvalidCerts) }, password);
    } catch (e) {
      return fail(errorText(e));
    }
    useAccountStore.getState().clearReauth(account.id);
    setBusy(false);
    onClose();
  };

  const accept = () => {
    setAllowance(true);
    void run(true);
  };

  // With a certificate's details it is wider, for the fingerprints, and may be taller than a small
  // window: it scrolls within the window, so the accept button is always within reach.
  return (
    <Modal
      open
      onClose={onClose}
      label={t.title}
      panelClass={`${certProblem ? "w-[540px]" : "w-[420px]"} max-h-full max-w-full overflow-y-auto rounded-xl bg-[color:var(--bg-surface)] p-5 shadow-xl`}
    >
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-[17px] font-bold">{t.title}</h2>
          <p className="text-[13px] text-[color:var(--text-secondary)]">{account.email}</p>
        </div>
        <button type="button" className="btn-ghost" aria-label={t.close} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <form
        className="mt-3 flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void run(allowance);
        }}
      >
        <label className="label" htmlFor="reauth-password">
          {appPassword ? texts.setup.googleInvite.passwordLabel : t.newPassword}
        </label>
        <div className="flex gap-1.5">
          <input id="reauth-password" className="input" autoFocus type={shown ? "text" : "password"} value={password} onChange={(e) => setPassword(e.target.value)} />
          <button type="button" className="btn-ghost" aria-label={shown ? t.hide : t.show} onClick={() => setShown((v) => !v)}>
            {shown ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
          </button>
        </div>
        {appPassword && (
          <p className="text-[12px] text-[color:var(--text-secondary)]">
            {texts.setup.googleInvite.passwordHelp}{" "}
            <button type="button" className="underline" onClick={() => void opener.openUrl(GOOGLE_APP_PASSWORDS_URL)}>
              {texts.setup.googleInvite.createAppPassword}
            </button>
          </p>
        )}
        {error && (
          <p role="alert" dir="auto" className="break-words text-[13px] text-rose-700 dark:text-rose-300">
            {error}
          </p>
        )}
        {certProblem && <CertificatePanel certificates={certificates} acceptLabels={{ one: t.certAccept, both: t.certAcceptBoth }} onAccept={accept} busy={busy} />}
        {/* With a certificate to accept, that is the one action: signing in as before only meets the refusal again. */}
        <button type="submit" className={certProblem ? "btn-soft" : "btn-primary"} disabled={!password || busy}>
          {busy ? (
            <>
              <Spinner />
              {t.connecting}
            </>
          ) : (
            t.reconnect
          )}
        </button>
      </form>
    </Modal>
  );
}
