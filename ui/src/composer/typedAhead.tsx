// What the user types between the key that opens a new message and the arrival of its
// To field, while the composer's code is still loading: kept for that field, which takes
// the focus then (a person types the address at once).
import { useEffect, useState, type ComponentType } from "react";
import { useUiStore } from "../stores/ui";

/** One opening's keys, shared by the stand-in that hears them and the window that takes them. */
export interface TypedAhead {
  text: string;
  /** Set once the window took the text: from then on the keys go to its field. */
  taken?: boolean;
}

export interface TypedAheadProps {
  typedAhead?: TypedAhead;
}

/** Whether the window opened with this seed gives the To field the focus. */
export function focusesTo(seed: { to?: string; body?: string } | null | undefined): boolean {
  return !seed?.body && (seed?.to ?? "").replace(/[,;\s]+$/, "") === "";
}

/** Stands in for the composer while its code loads, keeping the characters typed meanwhile. */
export function CatchTypedAhead({ typedAhead }: TypedAheadProps) {
  const forTo = useUiStore((s) => focusesTo(s.composerReplyTo as { to?: string; body?: string } | null));
  useEffect(() => {
    if (!typedAhead || !forTo) return;
    const onKey = (e: KeyboardEvent) => {
      if (typedAhead.taken || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
      if (e.key === "Backspace") typedAhead.text = typedAhead.text.slice(0, -1);
      else if ([...e.key].length === 1) typedAhead.text += e.key;
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [typedAhead, forTo]);
  return null;
}

/** The composer slot's view: a fresh buffer for every opening. */
export function withTypedAhead(View: ComponentType<TypedAheadProps>): ComponentType {
  return function ComposerOpening() {
    const [typedAhead] = useState<TypedAhead>(() => ({ text: "" }));
    return <View typedAhead={typedAhead} />;
  };
}
