// Silences a conversation's notifications on every device, or brings them back.
import { Bell, BellOff } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { isGoogleAccount, useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import { bareId, type ThreadRow } from "./conversationModel";

export function MuteControl({ accountId, rows }: { accountId: string; rows: ThreadRow[] }) {
  const c = useTexts().mail.conversations;
  const muted = usePrefsStore((s) => s.mutedThreads);
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === accountId) ?? null);
  const ids = rows.map((r) => bareId(r.messageId)).filter((id) => id !== "");
  if (ids.length === 0) return null;
  const on = ids.some((id) => muted.includes(id));
  return (
    <button
      type="button"
      className="inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[12px] hover:bg-[color:var(--hover,#f1f3f4)]"
      aria-pressed={on}
      title={on ? c.unmute : c.muteHint}
      onClick={() => usePrefsStore.getState().setThreadMuted(ids, !on, isGoogleAccount(account))}
    >
      {on ? <BellOff size={13} aria-hidden /> : <Bell size={13} aria-hidden />}
      {on ? c.muted : c.mute}
    </button>
  );
}
