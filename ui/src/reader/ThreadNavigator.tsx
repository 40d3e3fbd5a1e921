// The other messages of the conversation as compact rows above the subject (bubbles off).
import { ChevronDown, ChevronRight, CornerUpLeft, MessageSquareReply } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { formatListDate } from "../i18n/format";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { untilDate } from "../mail/untilDate";
import { useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { isMessage, refKey, type ThreadRow } from "./conversationModel";
import { FolderChips } from "./FolderChips";
import { MuteControl } from "./MuteControl";
import { ReactionSummary } from "./Reactions";
import type { PlaceProps } from "./places";
import { useThreadPages } from "./useThreadPages";

export function navigatorTitle(
  rows: ThreadRow[],
  earlier: number,
  isOpenRow: (r: ThreadRow) => boolean,
  c: { others: (n: number) => string; autoreplies: (n: number) => string },
): string | null {
  if (rows.length + earlier < 2) return null;
  const others = rows.filter((r) => !isOpenRow(r));
  const auto = others.filter((r) => r.kind === "autoreply").length;
  const plain = others.length - auto + earlier;
  if (plain > 0) return c.others(plain);
  return auto > 0 ? c.autoreplies(auto) : null;
}

export function ThreadNavigator({ message, accountId, folder }: PlaceProps) {
  const t = useTexts();
  const c = t.mail.conversations;
  const open = message as { uid: number; messageId?: string | null; threadId?: string | null };
  const openRef = useMemo(() => ({ folder, uid: open.uid, messageId: open.messageId ?? null }), [folder, open.uid, open.messageId]);
  const pages = useThreadPages(accountId, openRef, open.threadId ?? null);
  const own = (useAccountStore((s) => s.accounts.find((a) => a.id === accountId)?.email) ?? "").toLowerCase();
  const seenNotes = useMailStore((s) => s.seenNotes);
  const listRef = useRef<HTMLUListElement>(null);
  useEffect(() => {
    listRef.current?.querySelector("[aria-current=true]")?.scrollIntoView?.({ block: "nearest" });
  }, [pages.messages, open.uid]);

  const title = navigatorTitle(pages.messages, pages.earlier, (r) => isMessage(r, openRef), c);
  if (!title) return null;
  return (
    <nav aria-label={title} className="mb-3 rounded-lg border border-[color:var(--border)] p-2 text-[13px]">
      <div className="flex items-center justify-between">
        <span className="text-[11px] uppercase tracking-wide text-[color:var(--text-secondary)]">{title}</span>
        <MuteControl accountId={accountId} rows={pages.messages} />
      </div>
      {pages.earlier > 0 && (
        <button type="button" className="btn-ghost text-[12px]" onClick={() => void pages.loadEarlier()}>
          {c.earlier(pages.earlier)}
        </button>
      )}
      <ul ref={listRef}>
        {pages.messages.map((r) => {
          const current = isMessage(r, openRef);
          if (r.kind === "autoreply" && !current)
            return (
              <li key={refKey(r)}>
                <AutoReplyRow row={r} accountId={accountId} />
              </li>
            );
          const me = own !== "" && (r.fromAddr ?? "").toLowerCase() === own;
          const seen = seenNotes[`${accountId}\0${r.folder}\0${r.uid}`] ?? r.seen !== false;
          return (
            <li key={refKey(r)}>
              <button
                type="button"
                disabled={current}
                aria-current={current ? "true" : undefined}
                className={`flex w-full items-center gap-2 rounded px-1.5 py-1 text-left ${current ? "bg-[color:var(--hover,#f1f3f4)]" : ""} ${me ? "pl-4" : ""}`}
                onClick={() => void useMailStore.getState().peekMessage(accountId, r.folder, r.uid)}
              >
                {me && <CornerUpLeft size={12} aria-hidden />}
                <span className={`shrink-0 font-medium ${seen ? "text-[color:var(--text-secondary)]" : ""}`}>{me ? c.me : r.fromName || r.fromAddr || t.mail.unknownSender}</span>
                <span className="min-w-0 flex-1 truncate text-[color:var(--text-secondary)]">{r.snippet ?? ""}</span>
                {(r.copies ?? []).length > 1 && <FolderChips folders={(r.copies ?? []).map((x) => x.folder)} />}
                <span className="shrink-0 text-[11px] text-[color:var(--text-secondary)]">{formatListDate(r.receivedAt ?? null)}</span>
              </button>
              <ReactionSummary accountId={accountId} messageId={r.messageId} small />
            </li>
          );
        })}
      </ul>
    </nav>
  );
}

/** An automatic reply as one italic line, its text shown on demand. */
export function AutoReplyRow({ row, accountId }: { row: ThreadRow; accountId: string }) {
  const c = useTexts().mail.conversations;
  const [open, setOpen] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const name = row.fromName || row.fromAddr || "";
  const until = untilDate(text) ?? untilDate(row.snippet);
  const toggle = async () => {
    setOpen(!open);
    if (text !== null) return;
    try {
      const m = (await api.fetchEmail(accountId, row.folder, row.uid)) as { bodyText?: string | null };
      setText((m.bodyText ?? "").trim() || (row.snippet ?? ""));
    } catch {
      setText(row.snippet ?? "");
    }
  };
  return (
    <div>
      <button type="button" className="flex w-full items-center gap-1.5 px-1.5 py-1 text-left italic text-[color:var(--text-secondary)]" title={open ? c.hideAutoreply : c.showAutoreply} aria-expanded={open} onClick={() => void toggle()}>
        {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
        <MessageSquareReply size={12} aria-hidden />
        <span className="flex-1">{until ? c.autoreplyUntil(name, until) : c.autoreply(name)}</span>
        <span className="text-[11px]">{formatListDate(row.receivedAt ?? null)}</span>
      </button>
      {open && text !== null && <p className="ml-6 whitespace-pre-wrap border-l-2 border-[color:var(--border)] pl-2 text-[12px]">{text}</p>}
    </div>
  );
}
