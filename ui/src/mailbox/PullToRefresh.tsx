import { useRef, useState, type ReactNode, type TouchEvent } from "react";
import { RefreshCw } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { decidePull, pullDistance, pullMayStart, PULL_ARM_PX, PULL_LIVE_MS } from "./gestures";

interface Props {
  enabled: boolean;
  live: boolean;
  onRefresh: () => Promise<void>;
  onToggleLive: () => void;
  children: ReactNode;
}

const MIN_SPIN_MS = 600;

/** Pull the list down to check for new mail; hold the pull to follow the folder live. */
export function PullToRefresh({ enabled, live, onRefresh, onToggleLive, children }: Props) {
  const t = useTexts().mail;
  const [distance, setDistance] = useState(0);
  const [spinning, setSpinning] = useState(false);
  const g = useRef<{ x: number; y: number; state: "undecided" | "pull" | "ignore"; armedAt: number | null; live: boolean; timer: ReturnType<typeof setTimeout> | null } | null>(null);

  const reset = () => {
    if (g.current?.timer) clearTimeout(g.current.timer);
    g.current = null;
    setDistance(0);
  };
  const onTouchStart = (e: TouchEvent) => {
    if (!enabled) return;
    if (e.touches.length !== 1) return reset();
    const scroller = (e.currentTarget as HTMLElement).querySelector<HTMLElement>("[data-pull-scroll]");
    const touch = e.touches[0];
    if (!pullMayStart(scroller?.scrollTop ?? 0, touch.clientX)) return;
    g.current = { x: touch.clientX, y: touch.clientY, state: "undecided", armedAt: null, live: false, timer: null };
  };
  const onTouchMove = (e: TouchEvent) => {
    const s = g.current;
    if (!s) return;
    if (e.touches.length !== 1) return reset();
    const dx = e.touches[0].clientX - s.x;
    const dy = e.touches[0].clientY - s.y;
    if (s.state === "undecided") s.state = decidePull(dx, dy);
    if (s.state !== "pull") return;
    const d = pullDistance(dy);
    setDistance(d);
    if (d >= PULL_ARM_PX && s.armedAt === null) {
      s.armedAt = Date.now();
      s.timer = setTimeout(() => {
        s.live = true;
        navigator.vibrate?.([12, 60, 12]);
        onToggleLive();
      }, PULL_LIVE_MS);
    } else if (d < PULL_ARM_PX && s.armedAt !== null) {
      if (s.timer) clearTimeout(s.timer);
      s.armedAt = null;
      s.timer = null;
    }
  };
  const onTouchEnd = () => {
    const s = g.current;
    if (!s) return;
    if (s.timer) clearTimeout(s.timer);
    const fire = s.armedAt !== null && !s.live;
    g.current = null;
    setDistance(0);
    if (!fire) return;
    navigator.vibrate?.(12);
    setSpinning(true);
    const started = Date.now();
    void onRefresh().finally(() => setTimeout(() => setSpinning(false), Math.max(0, MIN_SPIN_MS - (Date.now() - started))));
  };
  const progress = Math.min(1, distance / PULL_ARM_PX);
  const shown = spinning ? 0.8 * PULL_ARM_PX : distance;
  return (
    <div className="relative flex min-h-0 flex-1 flex-col" onTouchStart={onTouchStart} onTouchMove={onTouchMove} onTouchEnd={onTouchEnd} onTouchCancel={reset}>
      {(shown > 0 || spinning) && (
        <div
          aria-hidden
          className="pointer-events-none absolute left-1/2 top-0 z-10 flex h-9 w-9 -translate-x-1/2 items-center justify-center rounded-full bg-surface shadow"
          style={{ transform: `translate(-50%, ${shown - 36}px)`, opacity: spinning ? 1 : 0.35 + 0.65 * progress }}
        >
          <RefreshCw size={16} className={spinning ? "animate-spin" : ""} style={spinning ? undefined : { transform: `rotate(${progress * 270}deg)` }} />
        </div>
      )}
      {spinning && <span role="status" className="sr-only">{t.live.refreshing}</span>}
      {enabled && (
        <div className="sr-only focus-within:not-sr-only flex gap-2 p-2">
          <button type="button" className="btn-soft" onClick={() => void onRefresh()}>{t.list.refresh}</button>
          <button type="button" className="btn-soft" onClick={onToggleLive}>{live ? t.live.stop : t.live.follow}</button>
        </div>
      )}
      {children}
    </div>
  );
}
