// The banner region of the mailbox column, between the header and the list. A banner
// takes its own room whenever it shows, also after the first screen: it pushes the list
// down and never lies over the search field or a row.
import type { ComponentType } from "react";

export function BannerStrip({ banners }: { banners: ComponentType[] }) {
  return (
    <div className="app-banners relative z-20 shrink-0">
      {banners.map((Banner, i) => (
        <Banner key={i} />
      ))}
    </div>
  );
}
