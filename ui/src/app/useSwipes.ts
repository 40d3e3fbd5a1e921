import { useRef, type TouchEvent } from "react";
import { ports } from "./ports";
import { useUiStore } from "../stores/ui";

const MIN_DISTANCE = 60;
const EDGE = 32;

export type SwipeOutcome = "none" | "closeMessage" | "openMenu" | "closeMenu";

/** What a horizontal swipe on the main area does on a narrow window. */
export function swipeOutcome(
  start: { x: number; y: number },
  end: { x: number; y: number },
  s: { width: number; menuOpen: boolean; messageOpen: boolean },
): SwipeOutcome {
  if (s.width >= 1024) return "none";
  const dx = end.x - start.x;
  const dy = Math.abs(end.y - start.y);
  if (Math.abs(dx) < MIN_DISTANCE || Math.abs(dx) < 1.5 * dy) return "none";
  if (dx > 0) {
    if (s.menuOpen) return "none";
    if (s.messageOpen) return "closeMessage";
    return start.x <= EDGE ? "openMenu" : "none";
  }
  return s.menuOpen ? "closeMenu" : "none";
}

export function useSwipes() {
  const start = useRef<{ x: number; y: number } | null>(null);
  return {
    onTouchStart: (e: TouchEvent) => {
      const t = e.touches[0];
      start.current = t ? { x: t.clientX, y: t.clientY } : null;
    },
    onTouchEnd: (e: TouchEvent) => {
      const t = e.changedTouches[0];
      if (!start.current || !t) return;
      const ui = useUiStore.getState();
      const outcome = swipeOutcome(start.current, { x: t.clientX, y: t.clientY }, {
        width: window.innerWidth,
        menuOpen: ui.menuOpen,
        messageOpen: ports.messageOpen(),
      });
      start.current = null;
      if (outcome === "closeMessage") ports.closeMessage();
      else if (outcome === "openMenu") ui.openMenu();
      else if (outcome === "closeMenu") ui.closeMenu();
    },
  };
}
