import { useRef, type ReactNode } from "react";
import { useFocusTrap } from "../lib/focusTrap";
import { useLayer } from "../lib/layers";

interface ModalProps {
  open: boolean;
  onClose: () => void;
  label: string;
  /** Stacking level and backdrop, as each dialog's look asks. */
  z?: string;
  backdrop?: string;
  panelClass?: string;
  returnFocus?: () => HTMLElement | null;
  children: ReactNode;
}

/** A modal dialog: a history layer (back closes it), a focus trap and a backdrop that closes on click. */
export function Modal({ open, onClose, label, z = "z-60", backdrop = "bg-[rgba(10,18,32,.5)]", panelClass = "", returnFocus, children }: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayer(open, onClose);
  useFocusTrap(ref, open, { onClose, returnFocus });
  if (!open) return null;
  return (
    <div className={`fixed inset-0 ${z} flex items-center justify-center p-6 narrow:p-0`}>
      <div className={`absolute inset-0 ${backdrop}`} onClick={onClose} aria-hidden />
      <div ref={ref} role="dialog" aria-modal="true" aria-label={label} className={`relative outline-none ${panelClass}`}>
        {children}
      </div>
    </div>
  );
}
