// The account panel's timers and event listener.
import { useEffect, useRef, useState } from "react";
import { AUTO_VERIFY_EVENT } from "../../ipc/api";
import { subscribe } from "../../ipc/shell";
import type { AutoVerifyEvent } from "../../stores/serviceAccount";

/** Seconds left before a new code may be asked for; counts down once a second. */
export function useCountdown(): [number, (s: number) => void] {
  const [left, setLeft] = useState(0);
  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    return () => clearTimeout(t);
  }, [left]);
  return [left, setLeft];
}

/**
 * Hears the automatic verification of `email` only (exact lower-case address) while
 * `active`; the listener goes when the address changes or the view closes.
 */
export function useAutoVerify(email: string | null, active: boolean, onEvent: (e: AutoVerifyEvent) => void) {
  const handler = useRef(onEvent);
  handler.current = onEvent;
  useEffect(() => {
    if (!email || !active) return;
    const wanted = email.toLowerCase();
    return subscribe<AutoVerifyEvent>(AUTO_VERIFY_EVENT, (e) => {
      if (e?.email === wanted) handler.current(e);
    });
  }, [email, active]);
}
