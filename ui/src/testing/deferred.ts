/** A promise the test settles by hand: for scripting late answers of the back end. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Summaries uid from..to (newest first), in folder "INBOX" unless told. */
export function rows(from: number, to: number, extra: Record<string, unknown> = {}) {
  const out = [];
  for (let uid = from; uid >= to; uid--)
    out.push({ uid, seen: true, flagged: false, subject: `s${uid}`, receivedAt: 1_700_000_000 + uid, ...extra });
  return out;
}

export function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

/** Makes the narrow-window query answer as told. */
export function setNarrow(narrow: boolean) {
  window.matchMedia = ((q: string) => ({
    matches: narrow && q.includes("max-width: 1023px"),
    media: q,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
}
