// The message's files, each with its own save button.
import { Loader2, Paperclip, Save } from "lucide-react";
import { useState } from "react";
import { formatSize } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { saveFile } from "../lib/saveFile";
import type { PlaceProps } from "./places";
import { isTransferPackage, visibleAttachments, type Attachment, type AttachmentCarrier, type Indexed } from "./attachments";

/** The content of an attachment: included by the back end, else fetched by its place in the message. */
export async function attachmentContent(p: PlaceProps, item: Indexed): Promise<string> {
  if (item.attachment.contentBase64) return item.attachment.contentBase64;
  return api.fetchAttachment(p.accountId, p.folder, p.message.uid, item.index, item.attachment.name);
}

export function AttachmentList(p: PlaceProps) {
  const v = useTexts().mail.view;
  const [saving, setSaving] = useState<number | null>(null);
  const items = visibleAttachments(p.message as AttachmentCarrier).filter((i) => !isTransferPackage(i.attachment));
  if (items.length === 0) return null;

  const save = async (item: Indexed) => {
    setSaving(item.index);
    try {
      await saveFile({
        defaultName: item.attachment.name,
        title: v.saveAttachmentTitle,
        content: async () => ({ base64: await attachmentContent(p, item) }),
        savedText: v.saved(item.attachment.name),
        failedText: v.saveFailed,
      });
    } finally {
      setSaving(null);
    }
  };

  return (
    <ul aria-label={v.attachments(items.length)} className="mt-3 flex flex-wrap gap-2">
      {items.map((item) => (
        <Chip key={item.index} a={item.attachment} busy={saving === item.index} disabled={saving !== null} onSave={() => void save(item)} />
      ))}
    </ul>
  );
}

function Chip({ a, busy, disabled, onSave }: { a: Attachment; busy: boolean; disabled: boolean; onSave: () => void }) {
  const v = useTexts().mail.view;
  return (
    <li className="flex max-w-[20rem] items-center gap-2 rounded-lg border border-[color:var(--border)] px-2.5 py-1.5 text-[13px]">
      <Paperclip size={14} aria-hidden className="shrink-0" />
      <span className="min-w-0 flex-1">
        <span dir="auto" className="block truncate font-medium">
          {a.name}
        </span>
        <span className="block truncate text-[11px] text-[color:var(--text-secondary)]">{`${a.mime} · ${formatSize(a.size)}`}</span>
      </span>
      <button type="button" className="hit rounded p-1" aria-label={v.saveNamed(a.name)} title={v.save} disabled={disabled} onClick={onSave}>
        {busy ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <Save size={14} aria-hidden />}
      </button>
    </li>
  );
}

