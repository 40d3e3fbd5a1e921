// The moment the first screen is there: the mailbox's list with its first page (or its
// empty or failed state), or, with no account to list, the set-up view or the frame
// telling that the accounts could not be read. Work that only feeds something secondary,
// such as a banner, waits until that frame has been painted instead of competing with it.

let shown = false;
let painted: Promise<void> | null = null;
let release: (() => void) | null = null;

function waiting(): Promise<void> {
  if (!painted) painted = new Promise<void>((resolve) => (release = resolve));
  return painted;
}

/** Resolves once the first screen has been painted. */
export function afterFirstScreen(): Promise<void> {
  return waiting();
}

/** Told before the browser paints: by the list when it first shows something other than its loading state, by the root when there is no account to list. */
export function firstScreenShown() {
  if (shown) return;
  shown = true;
  void waiting();
  const done = release!;
  // The frame's callbacks run before its paint; a task queued from them runs after it.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(done, 0));
  else setTimeout(done, 0);
}

/** Starts over (tests). */
export function forgetFirstScreen() {
  shown = false;
  painted = null;
  release = null;
}
