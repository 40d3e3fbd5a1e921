// The conversation as chat-like bubbles around the open message, with long read runs and
// repeated signatures folded and the inline reply box at the end.
import { AlertTriangle, ChevronDown, ChevronRight, Loader2, Paperclip } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { InlineReply, type ReplyPlan } from "../composer/InlineReply";
import { useReplyDraftStore } from "../composer/replyDrafts";
import { slotInstalled } from "../app/slots";
import { formatListDate } from "../i18n/format";
import { localeTag } from "../i18n/languages";
import { useLanguageStore } from "../i18n/store";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { PersonAvatar } from "../mail/Avatars";
import { shownSender } from "../mail/messageMeta";
import { safeAddress } from "../mail/safeAddress";
import { senderTime, senderTimeText } from "../mail/senderTime";
import { subjectParts } from "../mail/subject";
import { isGoogleAccount, useAccountStore } from "../stores/accounts";
import { useMailStore } from "../stores/mail";
import { useReaderStore } from "../stores/reader";
import { visibleAttachments, type AttachmentCarrier } from "./attachments";
import { BodyView } from "./BodyView";
import { BubbleStatus } from "./BubbleStatus";
import { CalendarCard } from "./CalendarCard";
import { replyHeads, replySeed, type ReaderMessage } from "./composeSeeds";
import { SenderWarnings, type WarningMeta } from "./SenderWarnings";
import {
  bareId,
  bubbleId,
  buildBubbles,
  foldBubbles,
  isMessage,
  isOpen,
  refKey,
  signatureFolds,
  type Bubble,
  type ThreadRow,
} from "./conversationModel";
import { EnclosedMessages } from "./EnclosedMessages";
import { FolderChips } from "./FolderChips";
import { MuteControl } from "./MuteControl";
import { OnlineAttachments } from "./OnlineAttachments";
import { ReactionSummary, ReactionsWrapper } from "./Reactions";
import type { PlaceProps } from "./places";
import { htmlSignature } from "./quoteHtml";
import { textSignature } from "./quoteText";
import { replyAllTargets, replyTargets } from "./replyTargets";
import { OpenSignatureFold } from "./signatureFoldContext";
import { AutoReplyRow } from "./ThreadNavigator";
import { useThreadPages } from "./useThreadPages";

type Loaded = ReaderMessage & { seen?: boolean; noRemoteContent?: boolean; [k: string]: unknown };

/** The signature a message ends with, as the fold across bubbles compares it. */
export function messageSignature(m: { subject?: string | null; bodyHtml?: string | null; bodyText?: string | null }): string | null {
  const hint = subjectParts(m.subject ?? "").kind;
  if (m.bodyHtml) return htmlSignature(m.bodyHtml, hint);
  return m.bodyText ? textSignature(m.bodyText, hint) : null;
}

function bubbleDate(seconds: number | null | undefined, locale: string): string {
  if (!seconds) return "";
  const d = new Date(seconds * 1000);
  const sameYear = d.getFullYear() === new Date().getFullYear();
  return new Intl.DateTimeFormat(localeTag(locale), { day: "numeric", month: "long", ...(sameYear ? {} : { year: "numeric" }) }).format(d);
}

export function ConversationView({ message, accountId, folder, children }: PlaceProps & { children: ReactNode }) {
  const t = useTexts();
  const b = t.mail.bubbles;
  const locale = useLanguageStore((s) => s.locale);
  const accounts = useAccountStore((s) => s.accounts);
  const listFolders = useMailStore((s) => s.folders);
  const foldersAccountId = useMailStore((s) => s.foldersAccountId);
  const foreignFolders = useReaderStore((s) => s.foreignFolders);
  const localDrafts = useReplyDraftStore((s) => s.byAccount[accountId]);
  const open = message as Loaded & { messageId?: string | null; threadId?: string | null; date?: number | null };
  const openRef = useMemo(() => ({ folder, uid: open.uid, messageId: open.messageId ?? null }), [folder, open.uid, open.messageId]);
  const pages = useThreadPages(accountId, openRef, (open.threadId as string | null | undefined) ?? null);
  const folders = foldersAccountId === accountId ? listFolders : foreignFolders;
  const account = accounts.find((a) => a.id === accountId) ?? null;
  const own = [account?.email ?? "", ...accounts.map((a) => a.email ?? "")].filter(Boolean);

  useEffect(() => useReaderStore.getState().conversationMounted(), []);

  const rows: ThreadRow[] = pages.messages.some((r) => isMessage(r, openRef))
    ? pages.messages
    : [{ uid: open.uid, folder, messageId: open.messageId ?? null, fromName: open.from?.name ?? null, fromAddr: open.from?.addr ?? null, snippet: null, receivedAt: open.date ?? null, seen: true, hasAttachments: false }];
  const set = buildBubbles(rows, { open: openRef, earlier: pages.earlier, ownAddresses: own, folders });

  const resetKey = `${pages.id ?? ""}\0${bareId(open.messageId)}`;
  const [choices, setChoices] = useState({ key: resetKey, opened: new Set<string>(), closed: new Set<string>(), showAll: false });
  const u = choices.key === resetKey ? choices : { key: resetKey, opened: new Set<string>(), closed: new Set<string>(), showAll: false };
  const [signatures, setSignatures] = useState<Record<string, string | null>>({});
  const openOf = (x: Bubble) => isOpen(x, u);
  const toggle = (x: Bubble) => {
    const k = refKey(x.message);
    const opened = new Set(u.opened);
    const closed = new Set(u.closed);
    if (openOf(x)) {
      closed.add(k);
      opened.delete(k);
    } else {
      opened.add(k);
      closed.delete(k);
    }
    setChoices({ ...u, opened, closed });
  };

  const shown = set.bubbles.filter((x) => !x.autoreply);
  const currentKey = refKey({ folder, uid: open.uid });
  const foldKeys = shown.filter((x) => x.current || openOf(x)).map((x) => refKey(x.message));
  // The open message's signature reads its whole body: only when another open bubble is
  // there to compare it with, and once per mail.
  const compared = foldKeys.length > 1;
  const ownSignature = useMemo(
    () => (compared ? messageSignature(open) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [compared, open.uid, folder, open.subject, open.bodyHtml, compared ? open.bodyText : null],
  );
  const folds = compared ? signatureFolds(foldKeys, { ...signatures, [currentKey]: ownSignature }) : {};

  const listRef = useRef<HTMLOListElement>(null);
  useEffect(() => {
    if (set.bubbles.length > 1) listRef.current?.querySelector("[aria-current=true]")?.scrollIntoView?.({ block: "nearest" });
  }, [set.bubbles.length, open.uid, folder]);

  const items = foldBubbles(set.bubbles, (x) => x.autoreply || openOf(x), u.showAll);
  const region = b.region(set.total);

  const plan = useMemo((): ReplyPlan => {
    const to = replyTargets(open, own);
    const heads = replyHeads(open, to);
    // The quote reads the whole body: made when a reply takes it, not at every opening.
    let quoted: string | null = null;
    return {
      to,
      all: replyAllTargets(open, own),
      who: open.from?.name || open.from?.addr || t.mail.unknownSender,
      subject: heads.subject,
      inReplyTo: heads.inReplyTo,
      references: heads.references,
      // The "top" layout: the quote starts with the empty line that parts it from the typed reply.
      quote: () =>
        (quoted ??= replySeed(open, to, { accountId, folder, uiLanguage: locale, replyPosition: "top", forwardAsAttachment: false }).body as string),
      origin: { accountId, folder, uid: open.uid, kind: "answered" },
      encrypted: (heads.encrypted as ReplyPlan["encrypted"]) ?? null,
      elsewhere: () => (heads.replyToElsewhere as ReturnType<ReplyPlan["elsewhere"]>) ?? null,
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, accountId, folder, locale, own.join(",")]);
  // A draft this device wrote is resumed from its own store; only the others come from Drafts.
  const localIds = new Set((localDrafts ?? []).map((d) => bareId(d.messageId)));
  const foreignDrafts = set.drafts
    .filter((d) => !localIds.has(bareId(d.messageId)))
    .map((d) => ({ folder: d.folder, uid: d.uid, snippet: d.snippet ?? "" }));

  return (
    <section aria-label={region} data-conversation>
      {set.total > 1 && (
        <header className="mb-2 flex items-center justify-between text-[12px] text-[color:var(--text-secondary)]">
          <span>{region}</span>
          <MuteControl accountId={accountId} rows={rows} />
        </header>
      )}
      {pages.earlier > 0 && (
        <button type="button" className="btn-ghost mb-2 text-[12px]" onClick={() => void pages.loadEarlier()}>
          {t.mail.conversations.earlier(pages.earlier)}
        </button>
      )}
      <ol ref={listRef} className="flex flex-col gap-2">
        {items.map((item, i) => {
          if (item.kind === "fold")
            return (
              <li key={`fold-${i}`} className="flex justify-center">
                <button type="button" className="rounded-full border border-dashed border-[color:var(--border)] px-3 py-0.5 text-[12px]" aria-label={b.showFolded(item.count)} onClick={() => setChoices({ ...u, showAll: true })}>
                  {b.folded(item.count)}
                </button>
              </li>
            );
          const x = item.bubble;
          const k = refKey(x.message);
          const label = bubbleLabel(x, set.total, t, locale);
          const side = x.side === "me" ? "items-end" : "items-start";
          if (x.current)
            return (
              <li key={k} aria-posinset={x.position} aria-setsize={set.total} className={`flex flex-col ${side}`}>
                <article aria-label={label} aria-current="true" tabIndex={-1} id={bubbleId(x.message)} className={set.bubbles.length > 1 ? "w-full rounded-2xl border border-[color:var(--border)] p-3" : "w-full"}>
                  <OpenSignatureFold.Provider value={folds[k] ?? null}>{children}</OpenSignatureFold.Provider>
                </article>
              </li>
            );
          return (
            <li key={k} aria-posinset={x.autoreply ? undefined : x.position} aria-setsize={x.autoreply ? undefined : set.total} className={`flex flex-col ${side}`}>
              <BubbleItem
                bubble={x}
                label={label}
                accountId={accountId}
                open={openOf(x)}
                onToggle={() => toggle(x)}
                signatureFold={folds[k] ?? null}
                onSignature={(sig) => setSignatures((s) => (s[k] === sig ? s : { ...s, [k]: sig }))}
              />
              {x.side === "me" && <BubbleStatus accountId={accountId} row={x.message} rows={rows} />}
            </li>
          );
        })}
      </ol>
      {slotInstalled("Composer") && account && (
        <InlineReply accountId={accountId} address={account.email ?? ""} plan={plan} messageIds={rows.map((r) => r.messageId ?? "").filter(Boolean)} foreignDrafts={foreignDrafts} onSent={pages.reload} />
      )}
    </section>
  );
}

function bubbleLabel(x: Bubble, total: number, t: ReturnType<typeof useTexts>, locale: string): string {
  const name = x.side === "me" ? t.mail.conversations.me : x.message.fromName?.trim() || x.message.fromAddr || t.mail.unknownSender;
  return t.mail.bubbles.position(x.position, total, name, bubbleDate(x.message.receivedAt, locale));
}

interface BubbleProps {
  bubble: Bubble;
  label: string;
  accountId: string;
  open: boolean;
  onToggle: () => void;
  signatureFold: "open" | "closed" | null;
  onSignature: (sig: string | null) => void;
}

type LoadState = { state: "idle" } | { state: "loading" } | { state: "failed" } | { state: "done"; message: Loaded };

function BubbleItem({ bubble, label, accountId, open, onToggle, signatureFold, onSignature }: BubbleProps) {
  const t = useTexts();
  const b = t.mail.bubbles;
  const r = bubble.message;
  const [load, setLoad] = useState<LoadState>({ state: "idle" });
  const [attempt, setAttempt] = useState(0);
  const seenNote = useMailStore((s) => s.seenNotes);
  const google = isGoogleAccount(useAccountStore((s) => s.accounts.find((a) => a.id === accountId) ?? null));

  useEffect(() => {
    if (!open || load.state === "done" || load.state === "loading") return;
    if (load.state === "failed" && attempt === 0) return;
    let live = true;
    setLoad({ state: "loading" });
    void (async () => {
      try {
        const m = (await api.fetchEmail(accountId, r.folder, r.uid)) as Loaded;
        if (!live) return;
        setLoad({ state: "done", message: m });
        if (r.seen === false) {
          try {
            await api.markRead(accountId, r.folder, r.uid, true);
            useMailStore.getState().noteSeen(accountId, [{ folder: r.folder, uid: r.uid }], true);
          } catch {
            // Read state catches up on the next sync.
          }
        }
      } catch {
        if (live) setLoad({ state: "failed" });
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, attempt]);

  const loaded = load.state === "done" ? load.message : null;
  useEffect(() => {
    onSignature(open && loaded ? messageSignature(loaded) : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, loaded]);

  const me = bubble.side === "me";
  const theirTime = senderTime(r.receivedAt ?? null, r.tzOffset ?? null, -new Date((r.receivedAt ?? 0) * 1000).getTimezoneOffset());
  const theirTimeText = theirTime ? senderTimeText(theirTime) : null;
  const copies = r.copies ?? [];
  const seen = seenNote[`${accountId}\0${r.folder}\0${r.uid}`] ?? r.seen !== false;
  // The sender in its display form: a look-alike domain is shown decoded and flagged.
  const rawAddr = loaded?.from?.addr ? shownSender(loaded.from.addr, loaded.meta as never) : (r.fromAddr ?? "");
  const safe = rawAddr ? safeAddress(rawAddr) : null;
  const suspicious = Boolean(safe?.suspicious) || Boolean((loaded?.meta as { fromDomain?: { suspicious?: boolean } } | undefined)?.fromDomain?.suspicious);
  const realName = (loaded?.from?.name ?? r.fromName ?? "").trim();
  const shownName = realName && realName !== safe?.addr ? realName : "";
  const name = me ? t.mail.conversations.me : shownName || safe?.addr || t.mail.unknownSender;
  const files = loaded ? visibleAttachments(loaded as AttachmentCarrier) : [];
  const place = loaded ? { message: { ...loaded, uid: r.uid }, accountId, folder: r.folder } : null;

  if (bubble.autoreply)
    return (
      <div id={bubbleId(r)} className="w-full text-[12px]">
        <AutoReplyRow row={r} accountId={accountId} />
      </div>
    );
  return (
    <div
      id={bubbleId(r)}
      role="group"
      aria-label={label}
      className={`rounded-2xl border border-[color:var(--border)] ${me ? "ml-8 bg-[color:var(--tint,#eef4ff)]" : "mr-8 bg-[color:var(--surface,#fff)]"} ${open ? "w-full" : "max-w-[36rem]"}`}
    >
      {/* Its tooltip is drawn inside the header: the window's own, drawn under the pointer, covered the next row. */}
      <button
        type="button"
        className="group/header relative flex w-full items-center gap-2 px-3 py-2 text-left text-[13px]"
        aria-pressed={open}
        aria-expanded={open}
        aria-description={open ? b.collapse : b.expand}
        onClick={onToggle}
      >
        <span
          aria-hidden
          data-tip=""
          className="tip absolute right-2 top-1/2 -translate-y-1/2 group-hover/header:opacity-100 group-hover/header:delay-700 group-focus-visible/header:opacity-100"
        >
          {open ? b.collapse : b.expand}
        </span>
        {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        {!me && <PersonAvatar address={r.fromAddr ?? null} name={r.fromName ?? null} className="h-6 w-6 text-[10px]" />}
        <span className={`font-semibold ${seen ? "text-[color:var(--text-secondary)]" : ""}`}>{name}</span>
        {!me && shownName && safe && <span className={`truncate text-[12px] text-[color:var(--text-secondary)] ${open ? "" : "max-sm:hidden"}`}>{safe.addr}</span>}
        {suspicious && <AlertTriangle size={13} className="text-amber-600" aria-label={b.misleading} />}
        {!open && r.snippet && <span className="min-w-0 flex-1 truncate text-[color:var(--text-secondary)]">{r.snippet}</span>}
        {r.hasAttachments && <Paperclip size={12} aria-hidden />}
        {copies.length > 1 && <FolderChips folders={copies.map((x) => x.folder)} />}
        <span className="ml-auto shrink-0 text-[11px] text-[color:var(--text-secondary)]" title={theirTimeText ?? undefined}>
          {formatListDate(r.receivedAt ?? null)}
          {!open && theirTimeText && <span className="sr-only">{theirTimeText}</span>}
        </span>
      </button>
      {!open && (
        <div className="px-3 pb-1">
          <ReactionSummary accountId={accountId} messageId={r.messageId} small />
        </div>
      )}
      {open && (
        <div className="px-3 pb-3">
          {load.state === "loading" && (
            <p className="flex items-center gap-1.5 text-[13px]">
              <Loader2 size={14} className="animate-spin" aria-hidden /> {b.loading}
            </p>
          )}
          {load.state === "failed" && (
            <p role="alert" className="text-[13px]">
              {b.loadFailed}{" "}
              <button type="button" className="underline" onClick={() => setAttempt((n) => n + 1)}>
                {b.retry}
              </button>
            </p>
          )}
          {loaded && place && (
            <>
              {theirTimeText && <p className="mb-1 text-[11px] text-[color:var(--text-secondary)]">{theirTimeText}</p>}
              <div className="mb-2">
                <SenderWarnings meta={loaded.meta as WarningMeta | null | undefined} fromAddr={loaded.from?.addr} />
              </div>
              <CalendarCard {...place} />
              <ReactionsWrapper {...place}>
                <BodyView message={loaded as never} accountId={accountId} google={google} signatureFold={signatureFold} />
              </ReactionsWrapper>
              <EnclosedMessages {...place} />
              {files.length > 0 && (
                <button type="button" className="btn-ghost mt-2 text-[12px]" onClick={() => void useMailStore.getState().peekMessage(accountId, r.folder, r.uid)}>
                  <Paperclip size={12} aria-hidden /> {files.map((f) => f.attachment.name).join(", ")}
                </button>
              )}
              <OnlineAttachments {...place} />
            </>
          )}
        </div>
      )}
    </div>
  );
}
