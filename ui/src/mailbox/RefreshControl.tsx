import { useEffect, useRef, type MouseEvent, type PointerEvent } from "react";
import { RefreshCw } from "lucide-react";
import { useTexts } from "../i18n/texts";

export const LONG_PRESS_MS = 550;
export const CLICK_GUARD_MS = 1000;

interface Props {
  refreshing: boolean;
  live: boolean;
  onRefresh: () => void;
  /** Starts or stops the live watch on this list's place. */
  onToggleLive: () => void;
  onStopLive: () => void;
}

/** Refresh by a click; live by a long press or a right click. The click that ends a long press does nothing. */
export function RefreshControl({ refreshing, live, onRefresh, onToggleLive, onStopLive }: Props) {
  const t = useTexts().mail;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pressed = useRef(false);
  const guardUntil = useRef(0);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  const longAction = () => {
    guardUntil.current = Date.now() + CLICK_GUARD_MS;
    navigator.vibrate?.(12);
    onToggleLive();
  };
  const onPointerDown = (e: PointerEvent) => {
    if ((e.button ?? 0) !== 0) return;
    pressed.current = false;
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      pressed.current = true;
      longAction();
    }, LONG_PRESS_MS);
  };
  const onClick = () => {
    if (pressed.current) {
      pressed.current = false;
      return;
    }
    if (Date.now() < guardUntil.current) return;
    if (live) onStopLive();
    else onRefresh();
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    cancel();
    longAction();
  };
  return (
    <button
      type="button"
      className={`btn-ghost hit relative ${live ? "text-emerald-600" : ""}`}
      aria-label={live ? t.live.stop : t.list.refresh}
      // "live" alone says nothing to someone who never turned it on: the second line says what it is.
      title={live ? t.live.onHint : `${t.live.refreshHint}\n${t.live.started}`}
      disabled={refreshing && !live}
      onPointerDown={onPointerDown}
      onPointerUp={cancel}
      onPointerLeave={cancel}
      onPointerCancel={cancel}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      <RefreshCw
        size={17}
        aria-hidden
        className={refreshing && !live ? "animate-spin" : live ? "animate-[spin_2.6s_linear_infinite]" : ""}
      />
      {live && <span aria-hidden className="absolute right-1 top-1 h-1.5 w-1.5 rounded-full bg-emerald-500" />}
    </button>
  );
}
