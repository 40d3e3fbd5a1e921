// Views whose code is not part of the page's first script: each is loaded the first time
// it shows (or earlier, by `preload`), so that the first screen parses only what it draws.
import { lazy, Suspense, useSyncExternalStore, type ComponentType, type ReactNode } from "react";

export interface DeferredView<P extends object> {
  View: ComponentType<P>;
  /** Starts loading the code now; resolves once it is there. */
  preload: () => Promise<unknown>;
}

interface Options<P extends object> {
  /** A hook: whether the view shows now. While it does not and its code is not loaded, `Idle` stands in. */
  useShown?: () => boolean;
  /** What stands in before the code is needed (default: nothing). */
  Idle?: ComponentType<P>;
  /** What stands in while the code loads (default: `Idle`). */
  Loading?: ComponentType<P>;
}

export function deferredView<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { useShown, Idle, Loading = Idle }: Options<P> = {},
): DeferredView<P> {
  let loading: Promise<ComponentType<P>> | null = null;
  let loaded = false;
  const listeners = new Set<() => void>();
  const preload = () =>
    (loading ??= load().then((view) => {
      loaded = true;
      for (const l of listeners) l();
      return view;
    }));
  const Lazy = lazy(async () => ({ default: await preload() }));
  const subscribe = (l: () => void) => {
    listeners.add(l);
    return () => void listeners.delete(l);
  };
  const isLoaded = () => loaded;

  function View(props: P): ReactNode {
    const shown = useShown ? useShown() : true;
    const ready = useSyncExternalStore(subscribe, isLoaded, isLoaded);
    // Once loaded the view itself decides what it shows, exactly as if it had been there from the start.
    if (!shown && !ready) return Idle ? <Idle {...props} /> : null;
    // Code preloaded while the view is hidden still suspends once: the idle stand-in
    // stays then, since nothing is being loaded that the user asked for.
    const Fallback = shown ? Loading : Idle;
    return (
      <Suspense fallback={Fallback ? <Fallback {...props} /> : null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return { View, preload };
}
