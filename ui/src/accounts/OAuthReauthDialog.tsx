// Authorising again an account that signs in through its provider.
import { useRef, useState } from "react";
import { X } from "lucide-react";
import { Modal } from "../app/Modal";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { useTexts } from "../i18n/texts";
import { useAccountStore, type Account } from "../stores/accounts";
import { isGoogleRefusal } from "./servers";
import { providerName } from "./providerName";
import { Spinner } from "./Spinner";

interface Props {
  account: Account;
  onClose: () => void;
  onAppPassword: () => void;
}

export function OAuthReauthDialog({ account, onClose, onAppPassword }: Props) {
  const texts = useTexts();
  const t = texts.accounts.reauth;
  const provider = account.provider === "microsoft" ? "microsoft" : "google";
  const name = providerName(account, provider === "microsoft" ? "Microsoft" : "Google");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [denied, setDenied] = useState(false);
  // A closed dialog must not act on the answer of its sign-in.
  const open = useRef(true);
  const close = () => {
    open.current = false;
    onClose();
  };

  const run = async () => {
    setBusy(true);
    setError(null);
    setDenied(false);
    try {
      const r = (await api.oauthLogin(provider)) as { flowId: string; email: string };
      if (!open.current) return;
      await api.reconnectOauthAccount(account.id, r.flowId, r.email);
      if (!open.current) return;
      useAccountStore.getState().clearReauth(account.id);
      close();
    } catch (e) {
      if (!open.current) return;
      const message = errorText(e);
      if (provider === "google" && isGoogleRefusal(message)) setDenied(true);
      else setError(message);
      setBusy(false);
    }
  };

  return (
    <Modal open onClose={close} label={t.title} panelClass="w-[440px] max-w-full rounded-xl bg-[color:var(--bg-surface)] p-5 shadow-xl">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-[17px] font-bold">{t.title}</h2>
          <p className="text-[13px] text-[color:var(--text-secondary)]">{account.email}</p>
        </div>
        <button type="button" className="btn-ghost" aria-label={t.close} onClick={close}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="mt-3 flex flex-col gap-3 text-[13px]">
        {denied ? (
          <div role="alert" data-mode="denied" className="rounded-lg bg-amber-50 p-3 text-amber-900 dark:bg-amber-900/30 dark:text-amber-100">
            <p className="font-semibold">{texts.setup.googleInvite.deniedTitle}</p>
            <p>{texts.setup.googleInvite.deniedBody}</p>
            <p className="mt-1">{texts.setup.googleInvite.appPassword}</p>
            <button type="button" className="btn-primary mt-2" onClick={onAppPassword}>
              {t.useAppPassword}
            </button>
          </div>
        ) : (
          <>
            <p>{t.oauthBody(name, account.email)}</p>
            {provider === "google" && <p className="text-[color:var(--text-secondary)]">{t.renewNote}</p>}
          </>
        )}
        {error && (
          <p role="alert" dir="auto" className="text-rose-700 dark:text-rose-300">
            {error}
          </p>
        )}
        <button type="button" className="btn-primary" disabled={busy} onClick={() => void run()}>
          {busy && <Spinner />}
          {t.reconnectWith(name)}
        </button>
      </div>
    </Modal>
  );
}
