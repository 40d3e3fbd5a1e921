// The moment the first screen is there: the mailbox's list with its first page (or its
// empty or failed state), or, with no account to list, the set-up view or the frame
// telling that the accounts could not be read. The frame fixes its layout then; work that only feeds
// something secondary, such as a banner, waits until that frame has been painted
// instead of competing with it.

let shown = false;
let painted: Promise<void> | null = null;
let release: (() => void) | null = null;
const listeners = new Set<() => void>();

function waiting(): Promise<void> {
  if (!painted) painted = new Promise<void>((resolve) => (release = resolve));
  return painted;
}

/** Resolves once the first screen has been painted. */
export function afterFirstScreen(): Promise<void> {
  return waiting();
}

/** Calls `listener` in the commit that shows the first screen (at once when it was shown); returns the unsubscribe. */
export function onFirstScreen(listener: () => void): () => void {
  if (shown) {
    listener();
    return () => undefined;
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Told before the browser paints: by the list when it first shows something other than its loading state, by the root when there is no account to list. */
export function firstScreenShown() {
  if (shown) return;
  shown = true;
  void waiting();
  const done = release!;
  for (const listener of [...listeners]) listener();
  listeners.clear();
  // The frame's callbacks run before its paint; a task queued from them runs after it.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(done, 0));
  else setTimeout(done, 0);
}

/** Starts over (tests). */
export function forgetFirstScreen() {
  shown = false;
  painted = null;
  release = null;
  listeners.clear();
}
