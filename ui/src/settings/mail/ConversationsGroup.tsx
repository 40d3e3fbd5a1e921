// How mails are grouped and how replies are written.
import type { ReactNode } from "react";
import { useTexts } from "../../i18n/texts";
import { usePrefsStore } from "../../stores/prefs";
import { Card, SettingsGroup } from "../Group";
import { ConversationAudit } from "./ConversationAudit";

function Check({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex items-start gap-2 text-[13px]">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        {label}
        {hint && <span className="block text-[12px] text-[color:var(--text-tertiary)]">{hint}</span>}
      </span>
    </label>
  );
}

function Radios<V extends string>({ name, legend, value, options, onChange, hint }: { name: string; legend: string; value: V; options: [V, string][]; onChange: (v: V) => void; hint?: ReactNode }) {
  return (
    <fieldset className="flex flex-col gap-1 text-[13px]">
      <legend className="mb-1 font-semibold">{legend}</legend>
      {options.map(([v, label]) => (
        <label key={v} className="flex items-center gap-2">
          <input type="radio" name={name} value={v} checked={value === v} onChange={() => onChange(v)} />
          {label}
        </label>
      ))}
      {hint && <span className="text-[12px] text-[color:var(--text-tertiary)]">{hint}</span>}
    </fieldset>
  );
}

export function ConversationsGroup() {
  const m = useTexts().mail;
  const c = m.conversations;
  const p = usePrefsStore();
  return (
    <SettingsGroup title={c.settingsTitle}>
      <Card className="flex flex-col gap-3">
        <Check label={c.settingLabel} hint={c.settingHint} checked={p.conversations} onChange={p.setConversations} />
        {p.conversations && (
          <>
            <Radios name="unread-count" legend={c.unreadCountLabel} value={p.unreadCount} options={[["conversations", c.unreadInConversations], ["messages", c.unreadInMessages]]} onChange={p.setUnreadCount} />
            <Check label={c.muteArchiveLabel} hint={c.muteArchiveHint} checked={p.mutedArchive} onChange={p.setMutedArchive} />
          </>
        )}
        <Check label={m.bubbles.settingLabel} hint={m.bubbles.settingHint} checked={p.conversationBubbles} onChange={p.setConversationBubbles} />
        <Check label={m.bubbles.receiptsLabel} hint={m.bubbles.receiptsHint} checked={p.showReceipts} onChange={p.setShowReceipts} />
      </Card>
      <ConversationAudit />
      <Card className="flex flex-col gap-3">
        <Radios name="reply-position" legend={c.replyLabel} value={p.replyPosition} options={[["top", c.replyTop], ["bottom", c.replyBottom]]} onChange={p.setReplyPosition} hint={c.replyHint} />
        <Check label={c.forwardAttachmentLabel} hint={c.forwardAttachmentHint} checked={p.forwardAsAttachment} onChange={p.setForwardAsAttachment} />
      </Card>
    </SettingsGroup>
  );
}
