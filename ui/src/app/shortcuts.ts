import { useUiStore } from "../stores/ui";
import { ports } from "./ports";

const MAIL_ACTIONS: Record<string, string> = {
  r: "reply",
  a: "replyAll",
  f: "forward",
  e: "archive",
  "#": "trash",
  Delete: "trash",
  s: "star",
  u: "unread",
};

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

// The first-start set-up, the tour, the help and the drawer hold no mailbox to act on;
// a view's own modal dialogs are found by their mark, so a new one needs no entry here.
function dialogOpen(): boolean {
  const s = useUiStore.getState();
  return (
    s.view === "setup" ||
    s.composerOpen ||
    s.settingsOpen ||
    s.addingAccount ||
    s.settingsAccountId !== null ||
    s.welcomeOpen ||
    s.shortcutsOpen ||
    s.menuOpen ||
    document.querySelector('[aria-modal="true"]') !== null
  );
}

/** The window's one key-down listener; answers whether the key was handled. */
export function handleShortcut(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey || editable(e.target) || dialogOpen()) return false;
  const handled = run(e.key);
  if (handled) e.preventDefault();
  return handled;
}

function run(key: string): boolean {
  if (key === "j" || key === "ArrowDown") {
    ports.selectRelative(1);
    return true;
  }
  if (key === "k" || key === "ArrowUp") {
    ports.selectRelative(-1);
    return true;
  }
  if (ports.messageOpen()) {
    if (key === "Escape") {
      ports.closeMessage();
      return true;
    }
    if (key === "n" || key === "p") {
      window.dispatchEvent(new CustomEvent("velta:thread-step", { detail: key === "n" ? 1 : -1 }));
      return true;
    }
    const action = MAIL_ACTIONS[key];
    if (action) {
      window.dispatchEvent(new CustomEvent("velta:mail-action", { detail: action }));
      return true;
    }
  }
  if (key === "c") {
    useUiStore.getState().openComposer();
    return true;
  }
  if (key === "/") {
    document.querySelector<HTMLElement>("[data-search-input]")?.focus();
    return true;
  }
  if (key === "?") {
    useUiStore.getState().setShortcutsOpen(true);
    return true;
  }
  return false;
}
