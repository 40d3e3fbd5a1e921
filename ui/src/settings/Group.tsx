// The look of a tab's content: titled groups of rounded cards.
import type { ReactNode } from "react";

/** A titled group of cards inside a tab. */
export function SettingsGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="mb-6 flex flex-col gap-3">
      <h4 className="text-[11.5px] font-bold uppercase tracking-wide text-[color:var(--text-tertiary)]">{title}</h4>
      {children}
    </section>
  );
}

export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <div className={`rounded-xl border border-[color:var(--border-subtle)] p-4 ${className}`}>{children}</div>;
}
