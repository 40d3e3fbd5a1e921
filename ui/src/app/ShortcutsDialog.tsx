import { Fragment } from "react";
import { X } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { useUiStore } from "../stores/ui";
import { Modal } from "./Modal";

export function ShortcutsDialog() {
  const open = useUiStore((s) => s.shortcutsOpen);
  const close = () => useUiStore.getState().setShortcutsOpen(false);
  const t = useTexts().lib;
  const layout = useTexts().layout;
  return (
    <Modal
      open={open}
      onClose={close}
      label={t.shortcutsTitle}
      z="z-65"
      backdrop="bg-[rgba(10,18,32,.45)]"
      panelClass="w-full max-w-md rounded-2xl bg-surface p-5 shadow-pop narrow:h-full narrow:max-w-none narrow:rounded-none"
    >
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-[17px] font-extrabold text-[color:var(--text-primary)]">{t.shortcutsTitle}</h2>
        <button type="button" className="btn-ghost hit !p-1" aria-label={layout.close} onClick={close}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1.5 text-[13px]">
        {t.shortcuts.map(([keys, action]) => (
          <Fragment key={keys}>
            <dt className="flex items-center gap-1">
              {keys.split("  or  ").map((k, i) => (
                <Fragment key={k}>
                  {i > 0 && <span className="text-[12px] text-[color:var(--text-tertiary)]">{t.shortcutsOr}</span>}
                  <kbd className="rounded border border-[color:var(--border-muted)] bg-surface-alt px-1.5 py-0.5 font-mono text-[12px]">
                    {k}
                  </kbd>
                </Fragment>
              ))}
            </dt>
            <dd className="text-[color:var(--text-secondary)]">{action}</dd>
          </Fragment>
        ))}
      </dl>
    </Modal>
  );
}
