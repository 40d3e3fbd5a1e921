// One account's own settings: sender name, signatures and the offline copy.
import { X } from "lucide-react";
import { Modal } from "../app/Modal";
import { isWebBridge } from "../ipc/shell";
import { useTexts } from "../i18n/texts";
import { useAccountStore } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import { OfflineSection } from "./OfflineSection";
import { SenderNameSection } from "./SenderNameSection";
import { SignaturesSection } from "./SignaturesSection";

const NO_COLOUR = "#2563EB";

export function AccountSettingsDialog() {
  const t = useTexts().accounts.account;
  const id = useUiStore((s) => s.settingsAccountId);
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === id));
  const close = () => useUiStore.getState().closeAccountSettings();
  if (!id || !account) return null;
  const letter = Array.from(account.email)[0]?.toUpperCase() ?? "?";
  return (
    <Modal open onClose={close} label={t.dialogLabel} panelClass="flex max-h-[90vh] w-[560px] max-w-full flex-col overflow-hidden rounded-xl bg-[color:var(--bg-surface)] shadow-xl narrow:h-full narrow:max-h-none narrow:rounded-none">
      <header className="flex items-center gap-3 border-b border-[color:var(--border-subtle)] px-5 py-3">
        <span aria-hidden className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full font-bold text-white" style={{ background: account.color || NO_COLOUR }}>
          {letter}
        </span>
        <div className="min-w-0 flex-1">
          <h2 className="text-[16px] font-bold">{t.title}</h2>
          <p className="truncate text-[12.5px] text-[color:var(--text-secondary)]">{account.email}</p>
        </div>
        <button type="button" className="btn-ghost" aria-label={t.close} onClick={close}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div key={account.id} className="flex flex-col gap-6 overflow-y-auto px-5 py-4">
        <SenderNameSection account={account} />
        <SignaturesSection accountId={account.id} />
        {!isWebBridge() && <OfflineSection account={account} />}
      </div>
    </Modal>
  );
}
