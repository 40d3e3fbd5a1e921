// The banners of the mailbox column. Those showing when the first screen is painted
// take their place above the list and keep that height from then on (or less, once
// one is closed). A banner that shows only later (a server out of reach, a sign-in
// asked for) takes room at the foot of the column instead: the list's viewport ends
// above it, so no row moves and neither the search field nor a row is covered.
import { useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { onFirstScreen } from "./firstScreen";

type Place = { at: "first" } | { at: "top"; height: number } | { at: "foot" };

export function BannerStrip({ banners }: { banners: ComponentType[] }) {
  // Without a box of its own, each place is an item of the column's flex layout.
  return (
    <div className="app-banners contents">
      {banners.map((Banner, i) => (
        <BannerPlace key={i} Banner={Banner} />
      ))}
    </div>
  );
}

function BannerPlace({ Banner }: { Banner: ComponentType }) {
  const inner = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Place>({ at: "first" });
  useLayoutEffect(() => {
    let observer: ResizeObserver | null = null;
    const stop = onFirstScreen(() => {
      const el = inner.current;
      if (!el) return;
      let height = el.offsetHeight;
      if (height === 0) {
        setPlace({ at: "foot" });
        return;
      }
      setPlace({ at: "top", height });
      if (typeof ResizeObserver !== "function") return;
      observer = new ResizeObserver(() => {
        const now = el.offsetHeight;
        if (now >= height) return;
        height = now;
        // Closed: should it show again, it shows at the foot.
        if (now === 0) {
          observer?.disconnect();
          setPlace({ at: "foot" });
        } else setPlace({ at: "top", height: now });
      });
      observer.observe(el);
    });
    return () => {
      stop();
      observer?.disconnect();
    };
  }, []);
  if (place.at === "foot")
    return (
      // In the narrow layout the round compose button floats over the column's
      // bottom right corner: the banner keeps clear of it.
      <div data-place="foot" className="shrink-0 pr-20 lg:pr-0" style={{ order: 1 }}>
        <div ref={inner} className="border-t border-[color:var(--border-subtle)] empty:border-0">
          <Banner />
        </div>
      </div>
    );
  // A top banner that grows later lies over the list's top rather than push it down.
  return (
    <div data-place={place.at} className="relative z-20 shrink-0" style={place.at === "top" ? { height: place.height } : undefined}>
      <div ref={inner}>
        <Banner />
      </div>
    </div>
  );
}
