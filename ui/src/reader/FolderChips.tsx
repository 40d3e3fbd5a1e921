// The folders a conversation member lies in, as small chips.
import { mailboxDisplayName } from "../mail/mailboxName";
import { useTexts } from "../i18n/texts";
import { folderLabel } from "../mailbox/conversations";
import { roleNames } from "../mailbox/roleNames";
import { useMailStore } from "../stores/mail";

/** The folders a message lies in, when it lies in several. */
export function FolderChips({ folders }: { folders: string[] }) {
  const t = useTexts();
  const listFolders = useMailStore((s) => s.folders);
  const names = roleNames(t);
  const labels = folders.map((name) => {
    const f = listFolders.find((x) => x.name === name);
    return f ? folderLabel(f, listFolders, names).label : mailboxDisplayName(name);
  });
  return (
    <span aria-label={t.mail.conversations.inFolders(labels.join(", "))} className="flex gap-1">
      {labels.map((l, i) => (
        <span key={i} aria-hidden className="rounded-full bg-[color:var(--chip,#eef1f5)] px-1.5 text-[10px]">
          {l}
        </span>
      ))}
    </span>
  );
}
