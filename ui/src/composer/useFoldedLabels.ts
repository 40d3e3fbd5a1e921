// Whether a toolbar that wraps must show some of its buttons without their words to stay
// on one line (a longer language, a narrower window): measured when it is drawn and
// whenever its width changes, and again from the full words for other texts.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

export function useFoldedLabels(row: RefObject<HTMLElement | null>, texts: string): boolean {
  const [folded, setFolded] = useState(false);
  // The row's width when its full words took a second line: wider, they may fit again.
  const foldedAt = useRef(0);
  const [shownTexts, setShownTexts] = useState(texts);
  if (shownTexts !== texts) {
    setShownTexts(texts);
    setFolded(false);
  }
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const check = () => {
      const width = el.clientWidth;
      if (folded) {
        if (width > foldedAt.current) setFolded(false);
        return;
      }
      const items = [...el.children] as HTMLElement[];
      const first = items[0];
      if (first && items.some((i) => i.offsetTop > first.offsetTop + first.offsetHeight / 2)) {
        foldedAt.current = width;
        setFolded(true);
      }
    };
    check();
    // Every render: the buttons shown (the delivery notice) may have changed.
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(check) : null;
    resized?.observe(el);
    return () => resized?.disconnect();
  });
  return folded;
}
