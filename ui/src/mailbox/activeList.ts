// The list on screen, as the keyboard's j/k moves see it.
import type { MessageSummary } from "./types";

export interface ActiveList {
  heads: () => MessageSummary[];
  activeIndex: () => number;
  open: (head: MessageSummary) => void;
  reveal: (index: number) => void;
}

let active: ActiveList | null = null;

export function setActiveList(list: ActiveList | null) {
  active = list;
}

export function selectRelative(delta: 1 | -1) {
  if (!active) return;
  const heads = active.heads();
  if (heads.length === 0) return;
  const at = active.activeIndex();
  const next = at < 0 ? (delta > 0 ? 0 : heads.length - 1) : at + delta;
  if (next < 0 || next >= heads.length) return;
  active.reveal(next);
  active.open(heads[next]);
}
