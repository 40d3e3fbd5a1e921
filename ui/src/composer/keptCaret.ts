// A text field reached again with Tab or Shift+Tab takes back the caret (or selection) it had when
// the person left it, as a desktop editor does; the browser would put it at the start or select
// everything, and the next words would land in the wrong place. A click places its own caret.
import { useRef, type FocusEvent } from "react";

type Field = HTMLInputElement | HTMLTextAreaElement;

export function useKeptCaret() {
  const kept = useRef<{ start: number; end: number; scroll: number } | null>(null);
  const pointed = useRef(false);
  return {
    onMouseDown: () => {
      pointed.current = true;
    },
    onBlur: (e: FocusEvent<Field>) => {
      const el = e.currentTarget;
      kept.current = { start: el.selectionStart ?? 0, end: el.selectionEnd ?? 0, scroll: el.scrollTop };
      pointed.current = false;
    },
    onFocus: (e: FocusEvent<Field>) => {
      const el = e.currentTarget;
      const at = kept.current;
      if (pointed.current || !at) return;
      const restore = () => {
        if (document.activeElement !== el || pointed.current) return;
        const length = el.value.length;
        el.setSelectionRange(Math.min(at.start, length), Math.min(at.end, length));
        el.scrollTop = at.scroll;
      };
      restore();
      // The engine's own placement on keyboard focus may come after this event.
      requestAnimationFrame(restore);
    },
  };
}
