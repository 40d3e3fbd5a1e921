// Messages attached whole: each drawn as a forwarded-message card holding its own body,
// the deeper ones folded, and none below eight levels.
import { Paperclip } from "lucide-react";
import { useMemo } from "react";
import { formatLongDateTime, formatSize } from "../i18n/format";
import { useAccountStore, isGoogleAccount } from "../stores/accounts";
import { addressText, enclosedItems, type AttachedMessage, type Attachment, type EnclosedItem } from "./attachments";
import { BodyView, type BodyMessage } from "./BodyView";
import type { PlaceProps } from "./places";
import { Folded, ForwardCard } from "./TextBody";

const senderOf = (m: { from?: { name?: string | null; addr?: string | null } | null }) => m.from?.name || m.from?.addr || null;

export function EnclosedMessages(p: PlaceProps) {
  const attachments = p.message.attachments as Attachment[] | null | undefined;
  const items = useMemo(() => enclosedItems(attachments), [attachments]);
  const google = isGoogleAccount(useAccountStore((s) => s.accounts.find((a) => a.id === p.accountId) ?? null));
  if (items.length === 0) return null;
  const base = `${p.folder}:${p.message.uid}:fwd`;
  const outer = { noRemoteContent: Boolean(p.message.noRemoteContent), accountId: p.accountId, google };
  return (
    <div className="mt-3">
      {items.map((item) => (
        <Enclosed key={item.index} item={item} forwarder={senderOf(p.message as AttachedMessage)} viewKey={`${base}:${item.index}`} outer={outer} />
      ))}
    </div>
  );
}

interface Outer {
  noRemoteContent: boolean;
  accountId: string;
  google: boolean;
}

function Enclosed({ item, forwarder, viewKey, outer }: { item: EnclosedItem; forwarder: string | null; viewKey: string; outer: Outer }) {
  const m = item.message;
  const list = (l: AttachedMessage["to"]) => (l ?? []).map(addressText).filter(Boolean).join(", ") || undefined;
  const headers = {
    from: addressText(m.from),
    date: m.date ? formatLongDateTime(m.date) : undefined,
    subject: m.subject ?? undefined,
    to: list(m.to),
    cc: list(m.cc),
  };
  const body: BodyMessage = {
    subject: m.subject ?? null,
    from: m.from ?? null,
    bodyHtml: m.bodyHtml ?? null,
    bodyText: m.bodyText ?? null,
    attachments: (m.attachments ?? []) as never,
    noRemoteContent: outer.noRemoteContent,
  };
  const card = (
    <ForwardCard headers={headers} forwarder={forwarder}>
      <div data-enclosed={viewKey} className="whitespace-normal">
        <BodyView key={viewKey} message={body} accountId={outer.accountId} google={outer.google} enclosed />
      </div>
      {item.files.length > 0 && (
        <ul className="mt-2 flex flex-wrap gap-1.5 whitespace-normal text-[12px]">
          {item.files.map((f, i) => (
            <li key={i} className="flex items-center gap-1 rounded-full bg-[color:var(--chip,#eef1f5)] px-2 py-0.5">
              <Paperclip size={12} aria-hidden />
              <span dir="auto">{f.name}</span>
              <span className="text-[color:var(--text-secondary)]">{formatSize(f.size)}</span>
            </li>
          ))}
        </ul>
      )}
      {item.inner.map((inner) => (
        <Enclosed key={inner.index} item={inner} forwarder={senderOf(m)} viewKey={`${viewKey}:${inner.index}`} outer={outer} />
      ))}
    </ForwardCard>
  );
  return item.folded ? <Folded>{card}</Folded> : card;
}

