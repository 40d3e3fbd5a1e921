// The floating composer window on wide screens: moved by its header, resized by eight
// handles, maximised by a double click, minimised to its header.
import { useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import {
  HANDLES, MINIMIZED_W, cursorFor, dragged, initialBox, resized, viewportNow, type Box, type Handle,
} from "./geometry";

const EDGE = 6;
const CORNER = 12;

function handleStyle(h: Handle): React.CSSProperties {
  const s: React.CSSProperties = { position: "absolute", cursor: cursorFor(h), zIndex: 2 };
  const vertical = h === "n" || h === "s";
  const horizontal = h === "e" || h === "w";
  if (vertical) Object.assign(s, { left: CORNER, right: CORNER, height: EDGE, [h === "n" ? "top" : "bottom"]: 0 });
  else if (horizontal) Object.assign(s, { top: CORNER, bottom: CORNER, width: EDGE, [h === "w" ? "left" : "right"]: 0 });
  else
    Object.assign(s, {
      width: CORNER,
      height: CORNER,
      [h.includes("n") ? "top" : "bottom"]: 0,
      [h.includes("w") ? "left" : "right"]: 0,
    });
  return s;
}

export interface FloatingFrameProps {
  header: (bind: { onPointerDown: (e: ReactPointerEvent) => void; onDoubleClick: () => void; onClick: () => void }) => ReactNode;
  children: ReactNode;
  minimized: boolean;
  maximized: boolean;
  onToggleMaximized: () => void;
  onRestore: () => void;
  label: string;
  resizeLabel: string;
}

export function FloatingFrame(p: FloatingFrameProps) {
  const [box, setBox] = useState<Box>(() => initialBox(viewportNow()));
  const moved = useRef(false);

  // One pointer gesture: the box follows the pointer until it is released.
  const follow = (e: ReactPointerEvent, apply: (start: Box, dx: number, dy: number) => Box, cursor: string) => {
    const start = box;
    const x0 = e.clientX;
    const y0 = e.clientY;
    moved.current = false;
    const body = document.body.style;
    const before = { select: body.userSelect, cursor: body.cursor };
    body.userSelect = "none";
    body.cursor = cursor;
    const move = (ev: PointerEvent) => {
      if (ev.clientX !== x0 || ev.clientY !== y0) moved.current = true;
      setBox(apply(start, ev.clientX - x0, ev.clientY - y0));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      body.userSelect = before.select;
      body.cursor = before.cursor;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onHeaderDown = (e: ReactPointerEvent) => {
    if (p.minimized || p.maximized || (e.target as HTMLElement).closest("button")) return;
    follow(e, (s, dx, dy) => dragged(s, dx, dy, viewportNow()), "grabbing");
  };

  const style: React.CSSProperties = p.minimized
    ? { right: 24, bottom: 32, width: MINIMIZED_W }
    : p.maximized
      ? { inset: 24 }
      : { left: box.x, top: box.y, width: box.w, height: box.h };

  return (
    <section
      role="dialog"
      aria-label={p.label}
      data-composer="floating"
      data-minimized={p.minimized || undefined}
      data-maximized={p.maximized || undefined}
      style={style}
      className="fixed z-40 flex flex-col overflow-hidden rounded-xl border border-[color:var(--border)] bg-[color:var(--surface)] shadow-2xl"
    >
      {p.header({
        onPointerDown: onHeaderDown,
        onDoubleClick: () => !p.minimized && p.onToggleMaximized(),
        onClick: () => {
          if (p.minimized && !moved.current) p.onRestore();
        },
      })}
      {!p.minimized && p.children}
      {!p.minimized &&
        !p.maximized &&
        HANDLES.map((h) => (
          <div
            key={h}
            data-handle={h}
            aria-hidden={h !== "se"}
            aria-label={h === "se" ? p.resizeLabel : undefined}
            style={handleStyle(h)}
            onPointerDown={(e) => {
              e.preventDefault();
              follow(e, (s, dx, dy) => resized(s, h, dx, dy, viewportNow()), cursorFor(h));
            }}
          >
            {h === "se" && (
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden className="opacity-50">
                <path d="M11 5 5 11M11 9 9 11" stroke="currentColor" strokeWidth="1.2" />
              </svg>
            )}
          </div>
        ))}
    </section>
  );
}
