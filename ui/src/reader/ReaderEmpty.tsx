// The reader's pane while no message is open: the hint on wide windows, nothing on
// narrow ones (the list fills the window there). Light on purpose: it is drawn on the
// first screen, before the reader's own code is loaded.
import { Loader2 } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { useNarrow } from "../lib/narrow";
import { useAccountStore } from "../stores/accounts";

export function ReaderEmpty() {
  const v = useTexts().mail.view;
  const narrow = useNarrow();
  const activeId = useAccountStore((s) => s.activeId);
  if (!activeId || narrow) return null;
  return (
    <div data-view="reader" className="flex h-full min-w-0 flex-1 flex-col items-center justify-center gap-2 text-center text-[color:var(--text-secondary)]">
      <p className="text-[15px] font-semibold">{v.emptyTitle}</p>
      <p className="text-[12px]">
        {v.tipLead} <kbd>J</kbd> {v.tipAnd} <kbd>K</kbd> {v.tipBrowse} <kbd>?</kbd> {v.tipAll}
      </p>
    </div>
  );
}

/** While the reader's code arrives for a message just opened. */
export function ReaderArriving() {
  const v = useTexts().mail.view;
  const activeId = useAccountStore((s) => s.activeId);
  if (!activeId) return null;
  return (
    <div data-view="reader" className="flex h-full min-w-0 flex-1 flex-col">
      <div className="flex flex-1 items-center justify-center">
        <Loader2 className="animate-spin" aria-label={v.loading} />
      </div>
    </div>
  );
}
