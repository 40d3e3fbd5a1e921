import { useEffect, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { PenSquare } from "lucide-react";
import { isWebBridge } from "../ipc/shell";
import { useTexts } from "../i18n/texts";
import { useFocusTrap } from "../lib/focusTrap";
import { useLayer } from "../lib/layers";
import { useNarrow } from "../lib/narrow";
import { useAccountStore } from "../stores/accounts";
import { initTheme } from "../stores/theme";
import { useUiStore } from "../stores/ui";
import { AppIcon } from "./AppIcon";
import { BannerStrip } from "./BannerStrip";
import { ErrorBoundary } from "./ErrorBoundary";
import { firstScreenShown } from "./firstScreen";
import { ports } from "./ports";
import { handleShortcut } from "./shortcuts";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { slots } from "./slots";
import { Toasts } from "./Toasts";
import { useRootEvents } from "./useRootEvents";
import { welcomeSeen, WelcomeTour } from "./WelcomeTour";
import { useSwipes } from "./useSwipes";

export function App() {
  const loading = useAccountStore((s) => s.loading);
  const accounts = useAccountStore((s) => s.accounts);
  const activeId = useAccountStore((s) => s.activeId);
  const accountsError = useAccountStore((s) => s.error);
  const view = useUiStore((s) => s.view);
  const setupHold = useUiStore((s) => s.setupHold);
  const unifiedMode = useUiStore((s) => s.unifiedMode);

  useEffect(() => {
    initTheme();
    void useAccountStore.getState().load();
    ports.initAvatars();
  }, []);

  useEffect(() => {
    if (loading) return;
    const ui = useUiStore.getState();
    if (accounts.length === 0) {
      // Unreadable accounts are not "no account": the set-up view would invite adding
      // them again, so the mailbox frame stays and tells what failed.
      if (accountsError) return;
      if (view !== "setup") ui.setView("setup");
    } else if (view === "setup" && !setupHold) {
      ui.setView("mail");
      if (!welcomeSeen()) ui.setWelcomeOpen(true);
    }
  }, [loading, accounts.length, accountsError, view, setupHold]);

  useRootEvents(!loading && accounts.length > 0);

  // Without an account there is no list to wait for: the set-up view, or the frame
  // telling that the accounts could not be read, is the first screen.
  const noAccount = !loading && accounts.length === 0;
  useLayoutEffect(() => {
    if (noAccount) firstScreenShown();
  }, [noAccount]);

  useEffect(() => (activeId ? ports.openAccount(activeId) : undefined), [activeId]);

  const idsKey = accounts.map((a) => a.id).join("\n");
  useEffect(() => {
    if (unifiedMode && idsKey) ports.reloadUnified(idsKey.split("\n"), false);
  }, [unifiedMode, idsKey]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleShortcut(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // A reload during the first start (a linked device's accounts arriving) keeps its view.
  if (loading && accounts.length === 0 && view !== "setup")
    return (
      <div className="flex h-full items-center justify-center bg-canvas">
        <AppIcon size={56} />
      </div>
    );
  if (view === "setup") return <slots.SetupView />;
  return <Mailbox />;
}

function Mailbox() {
  const narrow = useNarrow();
  const menuOpen = useUiStore((s) => s.menuOpen);
  const unifiedMode = useUiStore((s) => s.unifiedMode);
  const composerOpen = useUiStore((s) => s.composerOpen);
  const addingAccount = useUiStore((s) => s.addingAccount);
  const welcomeOpen = useUiStore((s) => s.welcomeOpen);
  // Read through a subscription: the root renders again when a message opens or closes.
  const messageOpen = useSyncExternalStore(ports.watchMessageOpen, ports.messageOpen);
  const t = useTexts().layout;
  const swipes = useSwipes();
  const List = unifiedMode ? slots.UnifiedList : slots.MessageList;

  return (
    <>
      <div className={`flex ${isWebBridge() ? "h-full" : "h-screen"} min-h-0 w-full overflow-hidden bg-canvas`}>
        {narrow ? <Drawer /> : (
          <aside className="w-[272px] shrink-0">
            <slots.SideNav />
          </aside>
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          <slots.Header />
          <BannerStrip banners={[AccountsFailed, ...slots.Banners]} />
          <main data-view="mail" className="flex min-h-0 flex-1" {...swipes}>
            <ErrorBoundary label={t.boundary.messageList}>
              <List />
            </ErrorBoundary>
            <ErrorBoundary label={t.boundary.message}>
              <slots.MessageView />
            </ErrorBoundary>
          </main>
        </div>
      </div>
      {narrow && !menuOpen && !composerOpen && !messageOpen && (
        <button
          type="button"
          aria-label={t.compose}
          title={t.compose}
          data-floating-compose=""
          onClick={() => useUiStore.getState().openComposer()}
          className="btn-primary fixed bottom-[calc(1rem+var(--safe-bottom))] right-4 z-30 h-14 w-14 !rounded-full shadow-compose"
        >
          <PenSquare size={20} aria-hidden />
        </button>
      )}
      <ShortcutsDialog />
      {welcomeOpen && <WelcomeTour />}
      <Toasts />
      <ErrorBoundary label={t.boundary.window}>
        {composerOpen && <slots.Composer />}
        {addingAccount && <slots.AddAccountDialog />}
        <slots.AccountSettingsDialog />
        <slots.SettingsDialog />
      </ErrorBoundary>
    </>
  );
}

function Drawer() {
  const open = useUiStore((s) => s.menuOpen);
  const close = () => useUiStore.getState().closeMenu();
  const ref = useRef<HTMLDivElement>(null);
  const t = useTexts().layout;
  useLayer(open, close);
  useFocusTrap(ref, open, {
    onClose: close,
    returnFocus: () => document.querySelector<HTMLElement>("[data-menu-button]"),
  });
  return (
    <>
      {open && <div data-a11y-keep="" className="fixed inset-0 z-30 bg-[rgba(10,18,32,.5)]" onClick={close} aria-hidden />}
      <div
        ref={ref}
        role={open ? "dialog" : undefined}
        aria-modal={open ? "true" : undefined}
        aria-label={t.header.menu}
        inert={!open}
        className={`fixed inset-y-0 left-0 z-40 w-[86vw] max-w-[340px] pt-[var(--safe-top)] transition-transform duration-200 ease-out ${open ? "translate-x-0" : "-translate-x-full"} bg-[color:var(--nav-bg)]`}
      >
        <slots.SideNav />
      </div>
    </>
  );
}

// The account list could not be read: its text and a way to ask again, never a blank window.
function AccountsFailed() {
  const error = useAccountStore((s) => s.error);
  const t = useTexts().layout;
  if (!error) return null;
  return (
    <div
      role="alert"
      className="flex items-center gap-3 border-b border-rose-200 bg-rose-50 px-4 py-2.5 text-[13px] text-rose-700 dark:border-rose-900/40 dark:bg-rose-900/30 dark:text-rose-300"
    >
      <p dir="auto" className="min-w-0 flex-1">
        {t.accountsFailed(error)}
      </p>
      <button type="button" className="btn-soft shrink-0" onClick={() => void useAccountStore.getState().load()}>
        {t.retry}
      </button>
    </div>
  );
}
