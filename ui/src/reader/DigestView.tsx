// A mailing-list digest drawn as its contents and one entry per message, each answerable.
import { Reply } from "lucide-react";
import { useMemo } from "react";
import { formatLongDateTime } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import { replySubject } from "../mail/subject";
import { useUiStore } from "../stores/ui";
import { BodyView, type BodyMessage } from "./BodyView";
import { parseDigest, senderAddress, senderName, type DigestEntry } from "./digest";
import type { PlaceProps } from "./places";

/** An entry's date as the long date-time when it parses, else as written. */
export function digestDate(date: string | null): string {
  if (!date) return "";
  const ms = Date.parse(date);
  return Number.isNaN(ms) ? date : formatLongDateTime(Math.floor(ms / 1000));
}

/** The composer's seed for answering one entry of a digest. */
export function digestReplySeed(e: DigestEntry, attribution: (date: string, sender: string) => string): Record<string, unknown> {
  const quoted = e.body
    .split("\n")
    .map((l) => (l === "" ? ">" : `> ${l}`))
    .join("\n");
  const refs = e.references.filter((r) => r !== e.messageId);
  return {
    subject: replySubject(e.subject ?? "", "reply"),
    to: senderAddress(e.from),
    inReplyTo: e.messageId,
    references: e.messageId ? [...refs, e.messageId] : refs,
    body: `\n\n${attribution(digestDate(e.date), senderName(e.from))}\n${quoted}\n`,
  };
}

export function DigestView(p: PlaceProps) {
  const t = useTexts();
  const d = t.mail.digest;
  const text = (p.message.bodyText as string | null | undefined) ?? "";
  const digest = useMemo(() => parseDigest(text), [text]);
  if (!digest) return <BodyView message={p.message as BodyMessage} accountId={p.accountId} google={false} />;
  const anchor = (i: number) => `digest-${p.message.uid}-${i}`;
  const reply = (e: DigestEntry) => useUiStore.getState().openComposer(digestReplySeed(e, t.mail.view.replyHeader) as never);
  return (
    <div data-digest className="max-w-[72ch] p-3">
      {digest.preamble && (
        <details>
          <summary className="cursor-pointer text-[13px] font-semibold">{d.preamble}</summary>
          <p className="whitespace-pre-wrap text-[14px]">{digest.preamble}</p>
        </details>
      )}
      <nav aria-label={d.contents} className="mt-2">
        <h3 className="text-[14px] font-semibold">{d.title(digest.entries.length)}</h3>
        <ol className="mt-1 text-[13px]">
          {digest.entries.map((e, i) => (
            <li key={i}>
              <a
                href={`#${anchor(i)}`}
                className="hover:underline"
                onClick={(ev) => {
                  ev.preventDefault();
                  document.getElementById(anchor(i))?.scrollIntoView?.({ behavior: "smooth", block: "start" });
                }}
              >
                {`${i + 1}.`} <span dir="auto">{e.subject || d.noSubject}</span>{" "}
                <span className="text-[color:var(--text-secondary)]">{senderName(e.from)}</span>
              </a>
            </li>
          ))}
        </ol>
      </nav>
      {digest.entries.map((e, i) => (
        <details key={i} id={anchor(i)} open className="mt-3 border-t border-[color:var(--border)] pt-2">
          <summary className="cursor-pointer">
            <span dir="auto" className="font-semibold">
              {e.subject || d.noSubject}
            </span>
            <span className="block text-[12px] text-[color:var(--text-secondary)]">
              {e.from}
              {e.date ? ` · ${digestDate(e.date)}` : ""}
            </span>
          </summary>
          <p dir="auto" className="mt-2 whitespace-pre-wrap text-[15px] max-sm:text-[16px]">
            {e.body}
          </p>
          <button type="button" className="btn-ghost mt-1 text-[12px]" aria-label={d.replyTo(e.subject || d.noSubject)} onClick={() => reply(e)}>
            <Reply size={13} aria-hidden /> {d.reply}
          </button>
        </details>
      ))}
      {digest.trailer && (
        <details className="mt-3">
          <summary className="cursor-pointer text-[13px] font-semibold">{d.trailer}</summary>
          <p className="whitespace-pre-wrap text-[13px]">{digest.trailer}</p>
        </details>
      )}
    </div>
  );
}
