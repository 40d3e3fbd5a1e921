// Focus trap of modal dialogs: the rest of the page is inert, Tab cycles inside,
// Escape closes, and focus goes back where it came from.
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable=""]',
  '[contenteditable="true"]',
].join(",");

const INERT_MARK = "data-velta-inert";

/** Makes one element inert, marking that we did; `undoInert` removes only our inertness. */
export function makeInert(el: Element) {
  if (el.hasAttribute("inert")) return;
  el.setAttribute("inert", "");
  el.setAttribute(INERT_MARK, "");
}

export function undoInert(el: Element) {
  if (!el.hasAttribute(INERT_MARK)) return;
  el.removeAttribute("inert");
  el.removeAttribute(INERT_MARK);
}

function inertOutside(dialog: HTMLElement): Element[] {
  const marked: Element[] = [];
  let node: HTMLElement | null = dialog;
  while (node && node !== document.body && node.parentElement) {
    for (const sib of Array.from(node.parentElement.children)) {
      if (sib === node || sib.hasAttribute("inert") || sib.hasAttribute("data-a11y-keep")) continue;
      if (sib.tagName === "SCRIPT" || sib.tagName === "STYLE") continue;
      makeInert(sib);
      marked.push(sib);
    }
    node = node.parentElement;
  }
  return marked;
}

function visible(el: HTMLElement): boolean {
  if (el.closest("[inert]")) return false;
  // jsdom has no layout: only explicit hiding counts there.
  return !(el.hidden || el.style.display === "none" || el.style.visibility === "hidden");
}

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(visible);
}

const traps: HTMLElement[] = [];
// Where focus goes back to when a dialog closes, for a dialog that took the focus
// while the one before it was closing: closing, the new one returns it there.
const handedOver = new WeakMap<HTMLElement, HTMLElement>();

export interface FocusTrapOptions {
  onClose?: () => void;
  returnFocus?: () => HTMLElement | null;
}

export function activateFocusTrap(dialog: HTMLElement, options: FocusTrapOptions = {}): () => void {
  const before = document.activeElement as HTMLElement | null;
  // Nothing focused (the body) is no place to go back to: the caller's target is.
  const remembered = (before && before !== document.body && !dialog.contains(before) ? before : null) ?? handedOver.get(dialog) ?? null;
  handedOver.delete(dialog);
  const marked = inertOutside(dialog);
  if (!dialog.hasAttribute("tabindex")) dialog.setAttribute("tabindex", "-1");
  if (!dialog.contains(document.activeElement)) {
    const auto = dialog.querySelector<HTMLElement>("[data-autofocus]");
    (auto ?? dialog).focus({ preventScroll: true });
  }
  traps.push(dialog);

  const onKey = (e: KeyboardEvent) => {
    if (traps[traps.length - 1] !== dialog) return;
    if (e.key === "Escape" && options.onClose) {
      e.stopPropagation();
      e.preventDefault();
      options.onClose();
      return;
    }
  };
  // Tab after the dialog's own fields heard it: a field that takes Tab for itself (a recipient
  // field completing an address) keeps the focus, and only a Tab left to move it moves it.
  const onTab = (e: KeyboardEvent) => {
    if (traps[traps.length - 1] !== dialog || e.key !== "Tab" || e.defaultPrevented) return;
    const items = focusables(dialog);
    e.preventDefault();
    if (items.length === 0) {
      dialog.focus({ preventScroll: true });
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
    // Moved by a key: drawn with the focus ring, as the browser's own Tab would.
    items[next].focus({ focusVisible: true } as FocusOptions);
  };
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("keydown", onTab);

  return () => {
    document.removeEventListener("keydown", onKey, true);
    document.removeEventListener("keydown", onTab);
    const i = traps.indexOf(dialog);
    if (i >= 0) traps.splice(i, 1);
    marked.forEach(undoInert);
    const target = remembered && remembered.isConnected ? remembered : (options.returnFocus?.() ?? null);
    // A dialog opened in the same change (the settings handing over to the
    // address dialog) has its focused field already: it keeps it.
    const now = document.activeElement;
    const next = now instanceof HTMLElement && !dialog.contains(now) ? now.closest<HTMLElement>('[aria-modal="true"]') : null;
    if (next) {
      if (target) handedOver.set(next, target);
      return;
    }
    target?.focus({ preventScroll: true });
  };
}

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active: boolean, options: FocusTrapOptions = {}) {
  const opts = useRef(options);
  opts.current = options;
  useEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    return activateFocusTrap(el, {
      onClose: opts.current.onClose ? () => opts.current.onClose?.() : undefined,
      returnFocus: () => opts.current.returnFocus?.() ?? null,
    });
  }, [active, ref]);
}
