// The text the user selected in the open message, for a partial quote. The body frames are
// asked first: their selection is their own, not the window's.
export function captureSelection(block: HTMLElement | null): string | null {
  if (!block) return null;
  for (const frame of Array.from(block.querySelectorAll("iframe"))) {
    let text = "";
    try {
      const sel = frame.contentWindow?.getSelection() ?? frame.contentDocument?.getSelection() ?? null;
      if (sel && !sel.isCollapsed) text = sel.toString();
    } catch {
      continue;
    }
    if (text.trim() !== "") return text;
  }
  const sel = window.getSelection();
  if (!sel || sel.isCollapsed || !sel.anchorNode || !block.contains(sel.anchorNode)) return null;
  const text = sel.toString();
  return text.trim() === "" ? null : text;
}
