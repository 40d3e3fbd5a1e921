// Opening the settings on a group of a tab: the group is brought to the top of the tab's
// scroller and kept there while the cards above it load and grow, until the user scrolls.
import { useLayoutEffect, type RefObject } from "react";

const USER_SCROLLS = ["wheel", "touchstart", "pointerdown", "keydown"] as const;

export function useSectionTarget(scroller: RefObject<HTMLElement | null>, tab: string, section: string | null) {
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box || !section) return;
    const align = () => {
      const target = box.querySelector(`[data-settings-section="${section}"]`);
      if (target) box.scrollTop += target.getBoundingClientRect().top - box.getBoundingClientRect().top;
    };
    align();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(align) : null;
    for (const group of Array.from(box.children)) observer?.observe(group);
    const stop = () => {
      observer?.disconnect();
      for (const e of USER_SCROLLS) box.removeEventListener(e, stop);
    };
    for (const e of USER_SCROLLS) box.addEventListener(e, stop, { passive: true });
    return stop;
  }, [scroller, tab, section]);
}
