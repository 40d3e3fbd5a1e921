// After a reply or forward goes out, the answered message gets its flag on the server and
// in every list that shows it.
import { api } from "../ipc/api";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useUnifiedStore } from "../stores/unified";
import type { Origin } from "./message";

export async function markOrigin(origin: Origin): Promise<void> {
  const forwarded = origin.kind === "forwarded";
  try {
    await api.markReplied(origin.accountId, origin.folder, origin.uid, forwarded);
  } catch (e) {
    console.warn("drapeau de réponse non posé", e);
    return;
  }
  const flag = forwarded ? "forwarded" : "answered";
  const mail = useMailStore.getState();
  if (useAccountStore.getState().activeId === origin.accountId) {
    if (mail.currentFolder === origin.folder)
      useMailStore.setState({
        emails: mail.emails.map((r) => (r.uid === origin.uid ? { ...r, [flag]: true } : r)),
      });
  }
  const open = useMailStore.getState().currentEmail;
  const openAccount = mail.currentAccountId ?? useAccountStore.getState().activeId;
  if (open && open.uid === origin.uid && openAccount === origin.accountId && (mail.openFolder ?? mail.currentFolder) === origin.folder) {
    useMailStore.setState({ currentEmail: { ...open, meta: { ...((open.meta as object | undefined) ?? {}), [flag]: true } } });
  }
  const uni = useUnifiedStore.getState();
  useUnifiedStore.setState({
    items: uni.items.map((i) =>
      i.accountId === origin.accountId && i.folder === origin.folder && i.uid === origin.uid ? { ...i, [flag]: true } : i,
    ),
  });
}
