// A further address: the same wizard in a modal; closing before the end discards it.
import { X } from "lucide-react";
import { useState } from "react";
import { Modal } from "../app/Modal";
import { useTexts } from "../i18n/texts";
import { confirm } from "../lib/confirm";
import { useUiStore } from "../stores/ui";
import { SetupWizard } from "./SetupWizard";

export function AddAccountDialog() {
  const t = useTexts().setup;
  const [onDone, setOnDone] = useState(false);
  const [typed, setTyped] = useState(false);
  // Half filled, it asks first, as the composer does: Escape or a click beside it is easily pressed.
  const close = async () => {
    if (typed && !onDone) {
      const ok = await confirm(t.discardBody, { title: t.discardTitle, kind: "warning", okLabel: t.discardOk, cancelLabel: t.keepEditing });
      if (!ok) return;
    }
    useUiStore.getState().setAddingAccount(false);
  };
  return (
    <Modal open onClose={() => void close()} label={t.addAddress} panelClass="max-h-[92vh] w-[480px] max-w-full overflow-y-auto rounded-xl bg-[color:var(--bg-surface)] p-6 shadow-xl narrow:h-full narrow:max-h-none narrow:rounded-none">
      {!onDone && (
        <button type="button" className="btn-ghost absolute right-3 top-3" aria-label={t.cancel} onClick={() => void close()}>
          <X size={16} aria-hidden />
        </button>
      )}
      <div className="flex justify-center">
        <SetupWizard adding onStep={(step) => setOnDone(step === "done")} onTyped={setTyped} />
      </div>
    </Modal>
  );
}
