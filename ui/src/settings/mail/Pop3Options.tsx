// How long a POP3 account's messages stay on the server.
import { useState } from "react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useAccountStore, type Account } from "../../stores/accounts";

export interface Pop3Settings {
  leaveOnServer: boolean;
  deleteAfterDays: number | null;
}

const CHOICES = [7, 30, 90, 365];

export function pop3Of(a: Account): Pop3Settings {
  const p = a.pop3 as Partial<Pop3Settings> | undefined | null;
  if (!p || typeof p !== "object") return { leaveOnServer: true, deleteAfterDays: null };
  return { leaveOnServer: p.leaveOnServer !== false, deleteAfterDays: typeof p.deleteAfterDays === "number" ? p.deleteAfterDays : null };
}

/** The retention choices, with a stored value outside the list kept as one more. */
export function retentionChoices(stored: number | null): (number | null)[] {
  const list: (number | null)[] = [null, ...CHOICES];
  if (stored !== null && !CHOICES.includes(stored)) list.push(stored);
  return list;
}

export function Pop3Options({ account }: { account: Account }) {
  const t = useTexts().accounts.pop3;
  const options = pop3Of(account);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const change = async (next: Pop3Settings) => {
    setBusy(true);
    setError(null);
    try {
      const updated = (await api.setPop3Options(account.id, next)) as Account;
      useAccountStore.getState().replace(updated);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-pop3={account.id} className="mt-2 flex flex-col gap-2 text-[13px]">
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.intro}</p>
      <label className="flex items-start gap-2">
        <input type="checkbox" disabled={busy} checked={options.leaveOnServer} onChange={(e) => void change({ ...options, leaveOnServer: e.target.checked })} />
        <span>
          {t.leaveOnServer}
          <span className="block text-[12px] text-[color:var(--text-tertiary)]">{t.leaveOnServerHint}</span>
        </span>
      </label>
      {options.leaveOnServer && (
        <label className="flex items-center gap-2">
          {t.deleteFromServer}
          <select
            className="input w-auto"
            disabled={busy}
            value={options.deleteAfterDays === null ? "" : String(options.deleteAfterDays)}
            onChange={(e) => void change({ ...options, deleteAfterDays: e.target.value === "" ? null : Number(e.target.value) })}
          >
            {retentionChoices(options.deleteAfterDays).map((d) => (
              <option key={d ?? "never"} value={d === null ? "" : String(d)}>
                {d === null ? t.never : d === 365 ? t.afterYear : t.afterDays(d)}
              </option>
            ))}
          </select>
        </label>
      )}
      {error && (
        <p role="alert" dir="auto" className="text-[12.5px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
    </div>
  );
}
