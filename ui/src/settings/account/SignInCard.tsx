// Signing in, signing up and verifying the account's address, by the code the
// directory mailed or by the automatic verification reading that mail.
import { useState } from "react";
import { Loader2 } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useServiceAccountStore, type CodeRequestAnswer } from "../../stores/serviceAccount";
import { Card } from "../Group";
import { useAutoVerify, useCountdown } from "./accountHooks";
import { isAddressNotVerified, signInCode, waitSeconds } from "./accountRules";

interface PendingVerification {
  email: string;
  devToken: string | null;
  codeSent: boolean;
  auto: boolean;
}

export function SignInCard() {
  const t = useTexts().transfer;
  const [mode, setMode] = useState<"login" | "signup">("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [pending, setPending] = useState<PendingVerification | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [countdown, setCountdown] = useCountdown();
  const store = useServiceAccountStore.getState;

  const resend = async (address: string) => {
    setWorking(true);
    try {
      const a = (await api.directoryResendCode(address)) as CodeRequestAnswer;
      setPending({ email: address, devToken: a.verifyToken ?? null, codeSent: a.codeSent, auto: a.autoVerify });
      setCode(a.verifyToken ?? "");
      setNotice(a.codeSent && !a.autoVerify ? t.auth.newCodeSent : null);
      setCountdown(60);
    } catch (e) {
      const text = errorText(e);
      const wait = waitSeconds(text);
      if (wait !== null) {
        // The code sent before still holds: nothing is being sent now.
        setNotice(null);
        setCountdown(wait);
        setPending((p) => (p ? { ...p, codeSent: true } : p));
      } else {
        setError(text);
      }
    } finally {
      setWorking(false);
    }
  };

  const submit = async () => {
    const address = email.trim().toLowerCase();
    setError(null);
    setWorking(true);
    try {
      if (mode === "signup") {
        const a = await store().signup(address, password);
        setPending({ email: a.email, devToken: a.verifyToken ?? null, codeSent: a.codeSent, auto: a.autoVerify });
        setCode(a.verifyToken ?? "");
        setCountdown(a.codeSent ? 60 : 0);
      } else {
        await store().login(address, password);
      }
    } catch (e) {
      const text = errorText(e);
      if (mode === "login" && isAddressNotVerified(text)) {
        setPending({ email: address, devToken: null, codeSent: false, auto: false });
        setNotice(t.auth.unverifiedSending);
        setWorking(false);
        await resend(address);
        return;
      }
      setError(text);
    } finally {
      setWorking(false);
    }
  };

  const verify = async () => {
    if (!pending) return;
    setError(null);
    setWorking(true);
    try {
      await store().verify(pending.email, signInCode(code));
      await store().login(pending.email, password);
      setPending(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  useAutoVerify(pending?.email ?? null, pending?.auto === true, (e) => {
    if (!e.verified) {
      setPending((p) => (p ? { ...p, auto: false } : p));
      setError(t.auth.autoVerifyFailed(e.error ?? t.common.unknownError));
      return;
    }
    const address = pending!.email;
    setWorking(true);
    store()
      .login(address, password)
      .then(
        () => setPending(null),
        (err) => {
          setPending(null);
          setMode("login");
          setError(t.auth.verifiedThen(errorText(err)));
        },
      )
      .finally(() => setWorking(false));
  });

  const errorLine = error && (
    <p role="alert" dir="auto" className="text-[13px] text-rose-700 dark:text-rose-300">
      {error}
    </p>
  );

  if (pending) {
    return (
      <Card className="flex flex-col gap-3">
        <h5 className="text-[15px] font-semibold">{t.auth.verifyTitle(pending.email)}</h5>
        {pending.codeSent && pending.auto ? (
          <p role="status" className="flex items-start gap-2 text-[13px]">
            <Loader2 size={14} className="mt-0.5 shrink-0 animate-spin" aria-hidden />
            {t.auth.autoNote(pending.email)}
          </p>
        ) : (
          <p className="text-[13px] text-[color:var(--text-secondary)]">
            {pending.codeSent ? t.auth.codeSent : (notice ?? t.auth.codeNotSent)}
            {pending.devToken && <span className="ml-2 rounded bg-[color:var(--bg-surface-alt)] px-1.5 py-0.5 font-mono text-[12px]">{t.auth.devToken(pending.devToken)}</span>}
          </p>
        )}
        {pending.auto && <p className="text-[13px]">{t.auth.orTypeIt}</p>}
        <div className="flex gap-2">
          <input
            className="input w-40 font-mono"
            aria-label={t.auth.codeLabel}
            placeholder="123 456"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={7}
            autoFocus
            value={code}
            onChange={(e) => setCode(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void verify()}
          />
          <button type="button" className="btn-primary" disabled={working || code.trim() === ""} onClick={() => void verify()}>
            {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
            {t.common.verify}
          </button>
        </div>
        <div className="flex flex-wrap items-center gap-3 text-[13px]">
          <button type="button" className="btn-ghost" disabled={working || countdown > 0} onClick={() => void resend(pending.email)}>
            {countdown > 0 ? t.auth.resendIn(countdown) : t.auth.resend}
          </button>
          {!pending.auto && <span className="text-[color:var(--text-secondary)]">{t.auth.checkSpam}</span>}
        </div>
        {notice && pending.codeSent && <p className="text-[13px] text-emerald-700 dark:text-emerald-300">{notice}</p>}
        {errorLine}
      </Card>
    );
  }

  return (
    <Card className="flex flex-col gap-3">
      <div className="flex items-baseline justify-between gap-2">
        <h5 className="text-[15px] font-semibold">{mode === "login" ? t.auth.loginTitle : t.common.signupTitle}</h5>
        <button
          type="button"
          className="btn-ghost text-[13px]"
          onClick={() => {
            setMode(mode === "login" ? "signup" : "login");
            setError(null);
          }}
        >
          {mode === "login" ? t.common.toSignup : t.common.toLogin}
        </button>
      </div>
      <input className="input" type="email" aria-label={t.auth.emailPlaceholder} placeholder={t.auth.emailPlaceholder} value={email} onChange={(e) => setEmail(e.target.value)} />
      <input
        className="input"
        type="password"
        aria-label={t.auth.passwordPlaceholder}
        placeholder={t.auth.passwordPlaceholder}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && void submit()}
      />
      {errorLine}
      <button type="button" className="btn-primary self-start" disabled={working} onClick={() => void submit()}>
        {working && <Loader2 size={14} className="animate-spin" aria-hidden />}
        {mode === "login" ? t.common.login : t.common.signup}
      </button>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.auth.why}</p>
    </Card>
  );
}
