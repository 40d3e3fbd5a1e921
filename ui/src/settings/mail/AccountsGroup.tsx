// The accounts in the settings: who they are, how they sync, and their removal.
import { useState } from "react";
import { Plus } from "lucide-react";
import { AccountBadge } from "../../mail/Avatars";
import { confirm } from "../../lib/confirm";
import { errorText } from "../../ipc/failures";
import { useTexts } from "../../i18n/texts";
import { useAccountStore, type Account } from "../../stores/accounts";
import { toast } from "../../stores/toasts";
import { useUiStore } from "../../stores/ui";
import { Spinner } from "../../accounts/Spinner";
import { Card, SettingsGroup } from "../Group";
import { Pop3Options } from "./Pop3Options";

export function AccountsGroup() {
  const texts = useTexts();
  const t = texts.accounts.list;
  const accounts = useAccountStore((s) => s.accounts);
  const [removing, setRemoving] = useState<string | null>(null);

  const remove = async (a: Account) => {
    const ok = await confirm(t.removeConfirm(a.email), { title: t.removeTitle, kind: "warning", okLabel: t.remove, cancelLabel: texts.setup.cancel });
    if (!ok) return;
    setRemoving(a.id);
    try {
      await useAccountStore.getState().remove(a.id);
      toast(t.removed(a.email));
    } catch (e) {
      toast(t.removeFailed(errorText(e)), { tone: "error" });
    } finally {
      setRemoving(null);
    }
  };

  const openAccount = (id: string) => {
    const ui = useUiStore.getState();
    ui.closeSettings();
    ui.openAccountSettings(id);
  };
  const addAddress = () => {
    const ui = useUiStore.getState();
    ui.closeSettings();
    ui.setAddingAccount(true);
  };

  return (
    <SettingsGroup title={texts.settings.groups.accounts}>
      {accounts.map((a) => {
        const name = (a.displayName ?? "").trim();
        const how =
          a.authMethod === "oauth"
            ? t.connectedWith(a.provider === "microsoft" ? "Microsoft" : "Google")
            : a.protocol === "pop3"
              ? "POP3"
              : "IMAP";
        return (
          <Card key={a.id}>
            <div data-account={a.id} className="flex items-start gap-3">
              <AccountBadge account={a} size={13.6} />
              <div className="min-w-0 flex-1">
                <p dir="auto" className="truncate text-[14px] font-semibold">
                  {name || a.email}
                </p>
                <p className="truncate text-[12.5px] text-[color:var(--text-secondary)]">
                  {name ? `${a.email} · ` : ""}
                  {how}
                </p>
                {a.protocol === "pop3" ? (
                  <Pop3Options account={a} />
                ) : (
                  <p className="mt-1 text-[12.5px] text-[color:var(--text-secondary)]">{t.syncedWith(String(a.imapHost ?? ""))}</p>
                )}
                <div className="mt-2 flex gap-2">
                  <button type="button" className="btn-soft" onClick={() => openAccount(a.id)}>
                    {t.nameAndSignatures}
                  </button>
                  <button type="button" className="btn-ghost text-rose-700 dark:text-rose-300" disabled={removing !== null} onClick={() => void remove(a)}>
                    {removing === a.id && <Spinner />}
                    {t.remove}
                  </button>
                </div>
              </div>
            </div>
          </Card>
        );
      })}
      <button type="button" className="btn-ghost w-full border border-dashed border-[color:var(--border-muted)] py-3" onClick={addAddress}>
        <Plus size={16} aria-hidden />
        {t.addAddress}
      </button>
    </SettingsGroup>
  );
}
