import { memo, useRef, useState, type TouchEvent } from "react";
import { AlertTriangle, Archive, BellOff, CornerUpLeft, CornerUpRight, Forward, MailOpen, Paperclip, Reply, Star, Trash2 } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { formatListDate } from "../i18n/format";
import { SummaryBadge } from "../mail/ReceiptBadges";
import { deliverySummary, readSummary } from "../mail/delivery";
import { useReceiptStore, receiptKey } from "../stores/receipts";
import type { Label } from "../stores/prefsModel";
import type { RowGroup } from "./conversations";
import { decideSwipe, swipeFires, swipeOffset, SWIPE_ACTION_PX, type SwipeDecision } from "./gestures";
import type { RowView } from "./listModel";
import type { MessageSummary } from "./types";

export interface SwipeAction {
  label: string;
  tone: "green" | "red" | "blue";
  icon: "archive" | "trash" | "read";
  run: () => void;
}

interface Props {
  group: RowGroup;
  /** The row's key in its list (uid, or the unified key). */
  rowKey: string;
  view: RowView;
  accountId: string;
  active: boolean;
  /** The row the keys act on while no message is open. */
  keyboard?: boolean;
  arriving: boolean;
  muted: boolean;
  /** The unified list: the account's stripe and address. */
  account?: { email: string; color: string } | null;
  labels: Label[];
  narrow: boolean;
  height: number;
  left?: SwipeAction | null;
  right?: SwipeAction | null;
  onOpen: (head: MessageSummary) => void;
  onStar: (head: MessageSummary) => void;
}

const ICONS = { archive: Archive, trash: Trash2, read: MailOpen };
const BANDS = { green: "bg-emerald-600", red: "bg-rose-600", blue: "bg-sky-600" };

function Badges({ accountId, messageId }: { accountId: string; messageId?: string | null }) {
  const status = useReceiptStore((s) => s.byAccount[accountId]?.[receiptKey(messageId)]);
  if (!status) return null;
  const delivery = deliverySummary(status.deliveries);
  const read = readSummary(status);
  return (
    <>
      {delivery && <SummaryBadge summary={delivery} />}
      {read && <SummaryBadge summary={read} />}
    </>
  );
}

function RowImpl(p: Props) {
  const t = useTexts().mail;
  const { group: g, view: v } = p;
  const [offset, setOffset] = useState(0);
  const touch = useRef<{ x: number; y: number; d: SwipeDecision } | null>(null);
  const swipes = Boolean(p.left || p.right);
  const flagged = g.head.flagged;

  const onTouchStart = (e: TouchEvent) => {
    if (!swipes || e.touches.length !== 1) return;
    touch.current = { x: e.touches[0].clientX, y: e.touches[0].clientY, d: "undecided" };
  };
  const onTouchMove = (e: TouchEvent) => {
    const s = touch.current;
    if (!s) return;
    const dx = e.touches[0].clientX - s.x;
    const dy = e.touches[0].clientY - s.y;
    if (s.d === "undecided") s.d = decideSwipe(dx, dy);
    if (s.d === "horizontal") setOffset(swipeOffset(dx, Boolean(p.left), Boolean(p.right)));
  };
  const onTouchEnd = () => {
    const fired = swipeFires(offset);
    touch.current = null;
    setOffset(0);
    if (fired === "left") p.left?.run();
    if (fired === "right") p.right?.run();
  };

  const band = offset < 0 ? p.left : offset > 0 ? p.right : null;
  const BandIcon = band ? ICONS[band.icon] : null;
  const names = new Map(p.labels.map((l) => [l.id, l]));
  const chips = [...new Set(g.members.flatMap((m) => m.labels ?? []))].sort().filter((id) => names.has(id));
  const SubjectIcon = v.subjectKind === "reply" ? CornerUpLeft : v.subjectKind === "forward" ? CornerUpRight : null;

  return (
    <li
      className={`relative overflow-hidden ${p.arriving ? "mail-arrive" : ""}`}
      style={{ height: p.height }}
      data-row-key={p.rowKey}
    >
      {band && BandIcon && (
        <div
          aria-hidden
          className={`absolute inset-0 flex items-center ${offset < 0 ? "justify-end" : "justify-start"} gap-2 px-6 text-white ${BANDS[band.tone]}`}
          style={{ opacity: Math.min(1, Math.abs(offset) / SWIPE_ACTION_PX) }}
        >
          <BandIcon size={18} /> <span className="text-[13px] font-semibold">{band.label}</span>
        </div>
      )}
      <div
        // One background class at a time: the sheet's order, not the class list's, decides between two.
        data-keyboard-row={p.keyboard ? "" : undefined}
        className={`mail-row group relative flex h-full items-stretch ${p.active ? "bg-[color:var(--row-active,theme(colors.sky.50))]" : "bg-surface hover:bg-[color:var(--row-hover,theme(colors.slate.50))]"} ${v.expired ? "opacity-60" : ""}`}
        style={{ transform: offset ? `translateX(${offset}px)` : undefined, transition: offset ? undefined : "transform 200ms" }}
        onTouchStart={onTouchStart}
        onTouchMove={onTouchMove}
        onTouchEnd={onTouchEnd}
        onTouchCancel={() => {
          touch.current = null;
          setOffset(0);
        }}
      >
        {p.account && <span aria-hidden className="w-[3px] shrink-0" style={{ background: p.account.color }} />}
        <button
          type="button"
          aria-label={v.label}
          aria-current={p.active ? "true" : undefined}
          className="flex min-w-0 flex-1 flex-col justify-center gap-0.5 border-b border-[color:var(--border-subtle)] py-2 pl-4 pr-10 text-left"
          onClick={() => p.onOpen(g.head)}
        >
          <span className="flex items-center gap-2">
            {g.unread && <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-sky-600" />}
            <span dir="auto" className={`min-w-0 flex-1 truncate text-[13.5px] ${g.unread ? "font-bold" : ""}`}>{v.sender}</span>
            <span aria-hidden className="flex shrink-0 items-center gap-1 text-[color:var(--text-secondary)]">
              {v.important && <AlertTriangle size={13} className="text-amber-600" />}
              {g.members.some((m) => m.answered) && <Reply size={13} />}
              {g.members.some((m) => m.forwarded) && <Forward size={13} />}
              {v.attachment && <Paperclip size={13} />}
              <span className="text-[12px]">{formatListDate(v.time)}</span>
            </span>
          </span>
          <span className="flex min-w-0 items-center gap-1.5">
            {SubjectIcon && <SubjectIcon aria-hidden size={13} className="shrink-0" />}
            <span dir="auto" className={`min-w-0 truncate text-[13px] ${g.unread ? "font-semibold" : ""}`}>{v.subject}</span>
            {p.muted && <BellOff size={13} aria-label={t.conversations.mutedRow} className="shrink-0" />}
            {g.size >= 2 && (
              <span title={t.list.threadSize(g.size)} className="shrink-0 rounded bg-slate-100 px-1 text-[11px] text-slate-700 dark:bg-slate-800 dark:text-slate-300">
                {g.size}
              </span>
            )}
            <Badges accountId={p.accountId} messageId={g.head.messageId} />
            {chips.map((id) => (
              <span key={id} className="shrink-0 rounded-full px-1.5 text-[11px] text-white" style={{ background: names.get(id)!.color }}>
                {names.get(id)!.name}
              </span>
            ))}
            {v.expired && <span className="shrink-0 rounded-full bg-slate-200 px-1.5 text-[11px] text-slate-700 dark:bg-slate-700 dark:text-slate-200">{t.meta.expired}</span>}
          </span>
          <span dir="auto" className="truncate text-[12.5px] text-[color:var(--text-secondary)]">{v.latest.snippet}</span>
          {p.account && <span className="truncate text-[11.5px] text-[color:var(--text-secondary)]">{p.account.email}</span>}
        </button>
        {(!p.narrow || flagged) && (
          <button
            type="button"
            aria-label={flagged ? t.removeStar : t.addStar}
            aria-pressed={flagged}
            className={`group/star absolute right-2 top-1/2 -translate-y-1/2 p-1 ${flagged ? "text-amber-500" : "opacity-0 group-hover:opacity-100 focus:opacity-100"}`}
            onClick={() => p.onStar(g.head)}
          >
            <Star size={16} aria-hidden fill={flagged ? "currentColor" : "none"} />
            {/* Its own tooltip, to its left on the row's line: the window's, under the pointer,
                covered the next row and the list's scrollbar. */}
            <span
              aria-hidden
              data-tooltip=""
              className="tip absolute right-full top-1/2 mr-1 -translate-y-1/2 group-hover/star:opacity-100 group-hover/star:delay-500 group-focus-visible/star:opacity-100"
            >
              {flagged ? t.removeStar : t.addStar}
            </span>
          </button>
        )}
      </div>
    </li>
  );
}

const sameFields = (a: object | null | undefined, b: object | null | undefined) => {
  if (a === b) return true;
  if (!a || !b) return false;
  const ka = Object.keys(a) as (keyof typeof a)[];
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k] || typeof a[k] === "function");
};

/**
 * A row draws again only when what it shows changed: the list draws again at every key, and
 * each draw makes its rows' view, swipe actions and handlers anew (the handlers call the list's
 * latest source, the swipe actions act on the row's group, compared here as it is).
 */
function sameRow(a: Props, b: Props): boolean {
  const keys = Object.keys(a) as (keyof Props)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => {
    const x = a[k];
    const y = b[k];
    if (x === y || typeof x === "function") return true;
    if (k === "view" || k === "left" || k === "right" || k === "account") return sameFields(x as object, y as object);
    return false;
  });
}

export const MessageRow = memo(RowImpl, sameRow);
