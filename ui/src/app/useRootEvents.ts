import { useEffect } from "react";
import {
  api,
  BOUNCE_EVENT,
  LIST_MAIL_COMMAND_EVENT,
  NEWSLETTER_EVENT,
  RECEIPTS_EVENT,
  SYNC_CHANGED_EVENT,
} from "../ipc/api";
import { isWebBridge, subscribe, type Unlisten } from "../ipc/shell";
import { useAccountStore } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import {
  bounceNotice,
  listMailCommandNotice,
  newsletterNotice,
  showNotice,
  type ListBounce,
  type ListMailCommand,
  type NewsletterProgress,
} from "./listNotices";
import { startWatcherNudges } from "./nudge";
import { takePendingOpen } from "./openFromNotification";
import { ports } from "./ports";

const RECEIPTS_POLL_MS = 60000;

function all(...subs: Unlisten[]): Unlisten {
  return () => subs.forEach((u) => u());
}

const accountIds = () => useAccountStore.getState().accounts.map((a) => a.id);

/** Subscriptions of the application root; handlers read the stores as they are at event time. */
export function useRootEvents(accountsReady: boolean) {
  useEffect(
    () =>
      all(
        subscribe<ListMailCommand>(LIST_MAIL_COMMAND_EVENT, (p) => showNotice(listMailCommandNotice(p))),
        subscribe<NewsletterProgress>(NEWSLETTER_EVENT, (p) => showNotice(newsletterNotice(p))),
        subscribe<ListBounce>(BOUNCE_EVENT, (p) => showNotice(bounceNotice(p))),
        subscribe("mail:categories_changed", () => {
          ports.refreshActiveList();
          ports.reloadUnified(accountIds(), false);
        }),
        subscribe<{ accountId?: string }>(RECEIPTS_EVENT, (p) => {
          if (p?.accountId) ports.reloadReceipts(p.accountId);
        }),
        subscribe<{ accountId?: string }>("mail:inbox_changed", (p) => {
          const id = p?.accountId;
          if (!id) return;
          ports.refreshFolders(id);
          if (useUiStore.getState().unifiedMode) ports.reloadUnified(accountIds(), true);
          if (useAccountStore.getState().activeId === id) ports.syncOpenFolder(id);
        }),
        subscribe<{ accountsChanged?: string[]; accountsDeleted?: string[]; prefsChanged?: boolean }>(
          SYNC_CHANGED_EVENT,
          (p) => {
            if ((p?.accountsChanged?.length ?? 0) > 0 || (p?.accountsDeleted?.length ?? 0) > 0)
              void useAccountStore.getState().load();
            if (p?.prefsChanged) void ports.syncPrefs().catch(() => undefined);
          },
        ),
        subscribe<{ accountId?: string }>(
          "mail:auth_failed",
          (p) => {
            if (p?.accountId) useAccountStore.getState().markNeedsReauth(p.accountId);
          },
          () =>
            void api.accountsNeedingReauth().then(
              (ids) => ids.forEach((id) => useAccountStore.getState().markNeedsReauth(id)),
              () => undefined,
            ),
        ),
        subscribe<{ accountId?: string; reachable?: boolean }>("mail:reachability", (p) => {
          if (p?.accountId) useAccountStore.getState().setReachable(p.accountId, Boolean(p.reachable));
        }),
        subscribe<{ accountId?: string; certificate?: boolean; message?: string }>("mail:server_refused", (p) => {
          if (p?.accountId)
            useAccountStore
              .getState()
              .setRefused({ id: p.accountId, certificate: Boolean(p.certificate), message: p.message ?? "" });
        }),
      ),
    [],
  );

  useEffect(() => {
    if (!isWebBridge()) return startWatcherNudges(() => void api.watchersNudge().catch(() => undefined));
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") ports.receiptAccounts().forEach((id) => ports.reloadReceipts(id));
    }, RECEIPTS_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (!accountsReady) return;
    return subscribe("mail:open", () => void takePendingOpen(), () => void takePendingOpen());
  }, [accountsReady]);
}
