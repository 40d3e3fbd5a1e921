// The name recipients see beside the address, with a preview of the From line.
import { useState } from "react";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { useTexts } from "../i18n/texts";
import { useAccountStore, type Account } from "../stores/accounts";
import { toast } from "../stores/toasts";

export function fromPreview(name: string, address: string): string {
  const collapsed = name.replace(/\s+/g, " ").trim();
  return collapsed ? `${collapsed} <${address}>` : address;
}

export function SenderNameSection({ account }: { account: Account }) {
  const t = useTexts().accounts.account;
  const current = account.displayName ?? "";
  const [name, setName] = useState(current);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const changed = name.trim() !== current.trim();

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const updated = (await api.setDisplayName(account.id, name)) as Account;
      useAccountStore.getState().replace(updated);
      const saved = updated.displayName ?? "";
      setName(saved);
      toast(saved.trim() ? t.sentAs(saved.trim()) : t.sentAsAddress);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section aria-labelledby="acc-sender" className="flex flex-col gap-2">
      <h3 id="acc-sender" className="text-[14px] font-bold">
        {t.senderName}
      </h3>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.senderNameHint}</p>
      <div className="flex gap-2">
        <input className="input" dir="auto" aria-label={t.senderName} maxLength={80} placeholder={t.namePlaceholder} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" className="btn-primary shrink-0" disabled={!changed || saving} onClick={() => void save()}>
          {t.save}
        </button>
      </div>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">
        {t.preview} <span dir="auto" data-preview="" className="font-medium text-[color:var(--text-primary)]">{fromPreview(name, account.email)}</span>
      </p>
      {error && (
        <p role="alert" dir="auto" className="text-[12.5px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
    </section>
  );
}
