import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useLinkRulesStore } from "../stores/linkRules";
import { usePrefsStore } from "../stores/prefs";
import { useUiStore } from "../stores/ui";
import { LinkDialog } from "./LinkDialog";
import { decideLink, openWithSystem, type LinkDialogRequest } from "./openLink";

/**
 * The link opener of a shown body: `openLink` for the links its rendering reported,
 * and the dialog to render beside the body. The server is not allowed for a Gmail
 * account connected through Google: nothing of its mail goes to the maker's service.
 */
export function useLinkOpener(accountId: string, serverAllowed: boolean): { openLink: (href: string, text: string) => void; dialog: ReactNode } {
  const [request, setRequest] = useState<LinkDialogRequest | null>(null);
  useEffect(() => void useLinkRulesStore.getState().ensureLoaded(), []);
  const openLink = useCallback(
    (href: string, text: string) => {
      const d = decideLink(href, text, usePrefsStore.getState(), useLinkRulesStore.getState().rules, accountId, serverAllowed);
      if (d.action === "compose") useUiStore.getState().openComposer({ to: d.to, subject: d.subject, inReplyTo: null });
      else if (d.action === "open") void openWithSystem(d.url);
      else if (d.action === "dialog") setRequest(d.request);
    },
    [accountId, serverAllowed],
  );
  const dialog = request ? <LinkDialog request={request} onClose={() => setRequest(null)} /> : null;
  return { openLink, dialog };
}
