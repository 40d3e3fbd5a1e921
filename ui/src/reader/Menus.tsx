// The toolbar's pop-ups: category, labels and move. Placed under their button, kept inside
// the window, closed by Escape or a press outside.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTexts } from "../i18n/texts";
import { useLayer } from "../lib/layers";
import { CATEGORIES } from "../mailbox/conversations";
import { labelState } from "../mailbox/conversations";
import type { Label } from "../stores/prefsModel";
import { LABEL_NAME_MAX } from "./readerModel";

export function popupPlace(button: DOMRect, wanted: number, viewport: number): { top: number; left: number; width: number } {
  const width = Math.min(wanted, viewport - 16);
  const left = Math.min(Math.max(8, button.left), viewport - width - 8);
  return { top: button.bottom + 4, left: Math.max(8, left), width };
}

export function Popup({ anchor, width, onClose, label, children }: { anchor: RefObject<HTMLElement | null>; width: number; onClose: () => void; label: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<{ top: number; left: number; width: number } | null>(null);
  useLayer(true, onClose);
  useLayoutEffect(() => {
    const update = () => anchor.current && setPlace(popupPlace(anchor.current.getBoundingClientRect(), width, window.innerWidth));
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, [anchor, width]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    const press = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!ref.current?.contains(target) && !anchor.current?.contains(target)) onClose();
    };
    window.addEventListener("keydown", key);
    window.addEventListener("mousedown", press);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("mousedown", press);
    };
  }, [onClose, anchor]);
  return (
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      className="fixed z-40 max-h-[60vh] overflow-auto rounded-xl border border-[color:var(--border)] bg-[color:var(--surface,#fff)] p-1 shadow-lg"
      style={place ? { top: place.top, left: place.left, width: place.width } : { width }}
    >
      {children}
    </div>
  );
}

const itemClass = "flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-[13px] hover:bg-[color:var(--hover,#f1f3f4)]";

export function CategoryMenu({ anchor, current, sender, onChoose, onClose }: { anchor: RefObject<HTMLElement | null>; current: string; sender: string | null; onChoose: (category: string, forSender: boolean) => void; onClose: () => void }) {
  const c = useTexts().mail.categories;
  const [forSender, setForSender] = useState(false);
  return (
    <Popup anchor={anchor} width={288} onClose={onClose} label={c.move}>
      {CATEGORIES.map((cat) => (
        <button key={cat} type="button" role="menuitemradio" aria-checked={cat === current} className={itemClass} onClick={() => onChoose(cat, forSender)}>
          <span aria-hidden className="w-3">{cat === current ? "•" : ""}</span>
          {c.moveTo(c.names[cat])}
        </button>
      ))}
      {sender && (
        <label className={`${itemClass} border-t border-[color:var(--border)]`}>
          <input type="checkbox" checked={forSender} onChange={(e) => setForSender(e.target.checked)} />
          {c.forSender(sender)}
        </label>
      )}
    </Popup>
  );
}

export function LabelsMenu({ anchor, labels, targets, onToggle, onAdd, onClose }: { anchor: RefObject<HTMLElement | null>; labels: Label[]; targets: string[][]; onToggle: (id: string) => void; onAdd: (name: string) => Promise<void>; onClose: () => void }) {
  const l = useTexts().mail.labels;
  const [name, setName] = useState("");
  return (
    <Popup anchor={anchor} width={256} onClose={onClose} label={l.menu}>
      {labels.length === 0 && <p className="px-3 py-2 text-[13px] text-[color:var(--text-secondary)]">{l.none}</p>}
      {labels.map((label) => {
        const state = labelState(targets, label.id);
        return (
          <button key={label.id} type="button" role="menuitemcheckbox" aria-checked={state === "all" ? "true" : state === "some" ? "mixed" : "false"} className={itemClass} onClick={() => onToggle(label.id)}>
            <span aria-hidden className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: label.color }} />
            <span className="flex-1 truncate">{label.name}</span>
            <span aria-hidden>{state === "all" ? "✓" : state === "some" ? "–" : ""}</span>
          </button>
        );
      })}
      <form
        className="flex gap-2 border-t border-[color:var(--border)] p-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim() === "") return;
          void onAdd(name).then(() => setName(""));
        }}
      >
        <input className="input min-w-0 flex-1" maxLength={LABEL_NAME_MAX} placeholder={l.newPlaceholder} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className="btn-soft" disabled={name.trim() === ""}>
          {l.add}
        </button>
      </form>
    </Popup>
  );
}

export function MoveMenu({ anchor, targets, onChoose, onClose }: { anchor: RefObject<HTMLElement | null>; targets: { name: string; label: string }[]; onChoose: (name: string, label: string) => void; onClose: () => void }) {
  const v = useTexts().mail.view;
  if (targets.length === 0) return null;
  return (
    <Popup anchor={anchor} width={256} onClose={onClose} label={v.moveTo}>
      {targets.map((f) => (
        <button key={f.name} type="button" role="menuitem" className={itemClass} onClick={() => onChoose(f.name, f.label)}>
          {f.label}
        </button>
      ))}
    </Popup>
  );
}
