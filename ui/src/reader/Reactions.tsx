// The reactions under a message body, and the picker that sends one.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTexts } from "../i18n/texts";
import { errorText } from "../ipc/failures";
import { useAccountStore } from "../stores/accounts";
import { toast } from "../stores/toasts";
import type { PlaceProps } from "./places";
import { unreadableEncrypted } from "./security";
import { groupText, QUICK_REACTIONS, reactionGroups, reactionKey, useReactionStore } from "./reactions";

export const TOUCH_HOLD_MS = 500;

/** Where the picker sits in the wrapper: at the top of the body, below its banners (their buttons stay in reach). */
function pickerTop(wrap: HTMLElement): number {
  const top = wrap.getBoundingClientRect().top;
  const bottoms = Array.from(wrap.querySelectorAll("[data-banner]"), (b) => b.getBoundingClientRect().bottom - top);
  return Math.max(0, ...bottoms) + 8;
}

export function ReactionSummary({ accountId, messageId, small = false }: { accountId: string; messageId: string | null | undefined; small?: boolean }) {
  const r = useTexts().reactions;
  const me = useAccountStore((s) => s.accounts.find((a) => a.id === accountId)?.email ?? "");
  const records = useReactionStore((s) => (messageId ? s.byMessage[reactionKey(accountId, messageId)] : undefined));
  const groups = reactionGroups(records ?? [], me);
  if (groups.length === 0) return null;
  return (
    <ul aria-label={r.listLabel} className={`flex flex-wrap gap-1 ${small ? "mt-0.5 text-[11px]" : "mt-2 text-[12px]"}`}>
      {groups.map((g) => (
        <li key={g.emoji} title={groupText(g, r, 50)} className={`rounded-full border px-2 py-0.5 ${g.mine ? "border-[color:var(--accent,#1a73e8)] bg-[color:var(--accent-soft,#e8f0fe)]" : "border-[color:var(--border)]"}`}>
          {groupText(g, r)}
        </li>
      ))}
    </ul>
  );
}

export function ReactionsWrapper({ message, accountId, folder, children }: PlaceProps & { children: ReactNode }) {
  const r = useTexts().reactions;
  const me = (useAccountStore((s) => s.accounts.find((a) => a.id === accountId)?.email) ?? "").toLowerCase();
  const messageId = (message.messageId as string | null | undefined) ?? null;
  const from = ((message.from as { addr?: string | null } | null | undefined)?.addr ?? "").toLowerCase();
  const possible = Boolean(messageId) && !message.reaction && from !== "" && from !== me && !unreadableEncrypted(message);
  const [hover, setHover] = useState(false);
  const [held, setHeld] = useState(false);
  const [toggled, setToggled] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    setHover(false);
    setHeld(false);
    setToggled(false);
    if (messageId) void useReactionStore.getState().load(accountId, [messageId]);
  }, [accountId, messageId]);
  useEffect(() => () => clearTimeout(timer.current), []);

  const picker = possible && (hover || held || toggled);
  const wrapRef = useRef<HTMLDivElement | null>(null);
  const [top, setTop] = useState(8);
  useLayoutEffect(() => {
    const wrap = wrapRef.current;
    if (!picker || !wrap) return;
    const place = () => setTop(pickerTop(wrap));
    place();
    // A banner that comes, goes or wraps while the picker shows moves the body.
    const moved = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    moved?.observe(wrap);
    return () => moved?.disconnect();
  }, [picker]);
  const cancelHold = () => clearTimeout(timer.current);
  const choose = async (emoji: string) => {
    setHover(false);
    setHeld(false);
    setToggled(false);
    try {
      await useReactionStore.getState().react(accountId, folder, message.uid, messageId as string, emoji);
      toast(r.sent);
    } catch (e) {
      toast(r.failed(errorText(e)), { tone: "error" });
    }
  };

  return (
    <div
      ref={wrapRef}
      className="relative"
      onPointerEnter={(e) => possible && e.pointerType === "mouse" && setHover(true)}
      onPointerLeave={(e) => e.pointerType === "mouse" && setHover(false)}
      onTouchStart={() => {
        if (!possible) return;
        cancelHold();
        timer.current = setTimeout(() => setHeld(true), TOUCH_HOLD_MS);
      }}
      onTouchEnd={cancelHold}
      onTouchMove={cancelHold}
      onContextMenu={(e) => picker && e.preventDefault()}
    >
      {picker && (
        <div role="group" aria-label={r.react} style={{ top }} className="absolute end-2 z-10 flex gap-1 rounded-full bg-[color:var(--surface,#fff)] p-1 shadow">
          {QUICK_REACTIONS.map((emoji) => (
            <button key={emoji} type="button" aria-label={r.reactWith(emoji)} className="h-9 w-9 rounded-full text-[20px] transition-transform hover:scale-125 focus:scale-125" onClick={() => void choose(emoji)}>
              {emoji}
            </button>
          ))}
        </div>
      )}
      {children}
      <div className="flex items-center gap-2">
        <ReactionSummary accountId={accountId} messageId={messageId} />
        {possible && (
          <button type="button" className="btn-ghost mt-2 text-[12px]" aria-pressed={toggled} onClick={() => setToggled(!toggled)}>
            {r.react}
          </button>
        )}
      </div>
    </div>
  );
}
