// The numbers of the touch gestures: row swipes and pull to refresh.

export const SWIPE_DECIDE_PX = 10;
export const SWIPE_RATIO = 1.4;
export const SWIPE_MAX_PX = 160;
export const SWIPE_ACTION_PX = 96;

export const PULL_DECIDE_PX = 8;
export const PULL_RATIO = 1.5;
export const PULL_EDGE_PX = 32;
export const PULL_ARM_PX = 72;
export const PULL_LIVE_MS = 800;

export type SwipeDecision = "undecided" | "horizontal" | "scroll";

/** Once the finger moved more than 10 px: sideways when clearly more across than down. */
export function decideSwipe(dx: number, dy: number): SwipeDecision {
  if (Math.abs(dx) <= SWIPE_DECIDE_PX && Math.abs(dy) <= SWIPE_DECIDE_PX) return "undecided";
  return Math.abs(dx) > SWIPE_RATIO * Math.abs(dy) ? "horizontal" : "scroll";
}

/** The row's offset: clamped, and 0 towards a side without an action. */
export function swipeOffset(dx: number, canLeft: boolean, canRight: boolean): number {
  if (dx < 0 && !canLeft) return 0;
  if (dx > 0 && !canRight) return 0;
  return Math.max(-SWIPE_MAX_PX, Math.min(SWIPE_MAX_PX, dx));
}

export function swipeFires(offset: number): "left" | "right" | null {
  if (offset <= -SWIPE_ACTION_PX) return "left";
  if (offset >= SWIPE_ACTION_PX) return "right";
  return null;
}

/** Whether a touch may start a pull: the list at its top, away from the drawer's edge. */
export function pullMayStart(scrollTop: number, startX: number): boolean {
  return scrollTop <= 0 && startX >= PULL_EDGE_PX;
}

export function decidePull(dx: number, dy: number): "undecided" | "pull" | "ignore" {
  if (Math.hypot(dx, dy) < PULL_DECIDE_PX) return "undecided";
  return dy > 0 && dy > PULL_RATIO * Math.abs(dx) ? "pull" : "ignore";
}

/** The damped distance shown for a finger movement: never beyond 112 px. */
export function pullDistance(fingerDy: number): number {
  const d = Math.max(0, fingerDy) / 2;
  if (d <= PULL_ARM_PX) return d;
  return PULL_ARM_PX + 40 * (1 - Math.exp(-(d - PULL_ARM_PX) / 40));
}
