// The receiving side of a device link: the code (or scanned deep link) of the
// other device, the comparison code to confirm there, then the poll until the
// setup has arrived. Shared by the devices panel and the set-up wizard.
import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { confirm } from "../../lib/confirm";
import { useAccountStore } from "../../stores/accounts";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { LINK_POLL_MS } from "./AddDeviceSection";
import { VerificationCode } from "./VerificationCode";

const FOREIGN_SERVICE = "foreign_service: ";

interface Counts {
  accounts: number;
  signatures: number;
  keys: number;
}

type State = "input" | "joining" | "verify" | "done" | "error";

/** The host a foreign-service refusal names, or null for any other text. */
export function foreignServiceHost(text: string): string | null {
  if (!text.startsWith(FOREIGN_SERVICE)) return null;
  const rest = text.slice(FOREIGN_SERVICE.length);
  const end = rest.search(/ ?: /);
  return end < 0 ? rest : rest.slice(0, end);
}

export function JoinForm({ onDone }: { onDone?: () => void } = {}) {
  const t = useTexts().devices;
  const [state, setState] = useState<State>("input");
  const [text, setText] = useState("");
  const [verification, setVerification] = useState<string | null>(null);
  const [counts, setCounts] = useState<Counts | null>(null);
  const [error, setError] = useState<string | null>(null);
  const doneAction = useRef(onDone);
  doneAction.current = onDone;

  useEffect(() => {
    if (state !== "verify") return;
    let live = true;
    const id = setInterval(() => {
      void (async () => {
        try {
          const r = (await api.linkPoll()) as Counts | null;
          if (!live || !r) return;
          live = false;
          clearInterval(id);
          setCounts(r);
          setState("done");
          doneAction.current?.();
          await useAccountStore.getState().load();
          await useServiceAccountStore.getState().loadDirectory();
        } catch (e) {
          if (!live) return;
          live = false;
          clearInterval(id);
          setError(errorText(e));
          setState("error");
        }
      })();
    }, LINK_POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [state]);

  const submit = async () => {
    const input = text.trim();
    if (!input) return;
    setError(null);
    setState("joining");
    try {
      let code: string;
      try {
        code = await api.linkJoin(input);
      } catch (e) {
        // A link from another service is joined only once the user accepts it.
        const host = foreignServiceHost(errorText(e));
        if (host === null) throw e;
        if (!(await confirm(t.join.foreignService(host), { title: t.join.foreignServiceTitle, kind: "warning" }))) {
          setState("input");
          return;
        }
        code = await api.linkJoin(input, true);
      }
      setVerification(code);
      setState("verify");
    } catch (e) {
      setError(errorText(e));
      setState("error");
    }
  };

  if (state === "verify" && verification)
    return (
      <div className="flex flex-col gap-2 text-[13px]">
        <p>{t.join.checkOther}</p>
        <VerificationCode code={verification} />
        <p role="status" className="flex items-center gap-2 text-[color:var(--text-secondary)]">
          <Loader2 size={14} className="animate-spin" aria-hidden />
          {t.join.waitingConfirm}
        </p>
      </div>
    );
  if (state === "done" && counts)
    return (
      <p role="status" className="text-[13px] text-emerald-700 dark:text-emerald-300">
        {t.join.summary(counts.accounts, counts.signatures, counts.keys)}
      </p>
    );

  const joining = state === "joining";
  return (
    <form
      className="flex flex-col gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <label htmlFor="link-code" className="text-[13px]">
        {t.join.codeLabel}
      </label>
      <div className="flex gap-2">
        <input
          id="link-code"
          className="input min-w-0 flex-1 font-mono tracking-widest"
          placeholder="XXXX-XXXX"
          autoCapitalize="characters"
          autoComplete="off"
          spellCheck={false}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="btn-primary" disabled={joining || !text.trim()}>
          {joining && <Loader2 size={14} className="animate-spin" aria-hidden />}
          {t.join.continue}
        </button>
      </div>
      {error && (
        <p role="alert" className="text-[13px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
    </form>
  );
}
