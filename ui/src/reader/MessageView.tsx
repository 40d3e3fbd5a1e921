// The reading pane: the open message with its toolbar, its header block and its body.
// Every action takes the open message's own account and folder.
import {
  Archive,
  ArrowLeft,
  Ban,
  Folder as FolderIcon,
  Forward,
  Loader2,
  Mail,
  MailOpen,
  Reply,
  ReplyAll,
  ShieldAlert,
  ShieldCheck,
  Star,
  Tag,
  Tags,
  Trash2,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { slotInstalled } from "../app/slots";
import { formatLongDateTime } from "../i18n/format";
import { senderTime, senderTimeText } from "../mail/senderTime";
import { useTexts } from "../i18n/texts";
import { opener } from "../ipc/plugins";
import { PersonAvatar } from "../mail/Avatars";
import { isExpired, shownPriority } from "../mail/messageMeta";
import { safeAddress } from "../mail/safeAddress";
import { displaySubject } from "../mail/subject";
import { trackerSummary, trackerText } from "../mail/trackers";
import { useNarrow } from "../lib/narrow";
import { categoryOf, folderLabel, isPop3, moveTargets } from "../mailbox/conversations";
import type { EmailDetail, Folder } from "../mailbox/types";
import { roleNames } from "../mailbox/roleNames";
import { isGoogleAccount, useAccountStore } from "../stores/accounts";
import { useLanguageStore } from "../i18n/store";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useReaderStore, type Scope } from "../stores/reader";
import { toast } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { useUnifiedStore } from "../stores/unified";
import { unifiedKey } from "../mailbox/types";
import * as act from "./actions";
import { BodyView } from "./BodyView";
import { forwardSeed, replySeed, type ReaderMessage } from "./composeSeeds";
import { SenderWarnings } from "./SenderWarnings";
import { CategoryMenu, LabelsMenu, MoveMenu } from "./Menus";
import { readerPlaces } from "./places";
import { ReaderEmpty } from "./ReaderEmpty";
import { folderRoles, scopeMembers, viewKey } from "./readerModel";
import { replyAllTargets, replyAuthorTargets, replyListTargets, replyTargets, type Person } from "./replyTargets";
import { captureSelection } from "./selection";

type Detail = EmailDetail & ReaderMessage & {
  answered?: boolean;
  forwarded?: boolean;
  threadId?: string | null;
  category?: string | null;
  priority?: string | null;
  expires?: number | null;
  noRemoteContent?: boolean;
  meta?: ReaderMessage["meta"] & { sender?: Person | null };
};

const MAIL_ACTIONS = ["reply", "replyAll", "forward", "archive", "trash", "star", "unread"] as const;
type MailAction = (typeof MAIL_ACTIONS)[number];

function ToolButton({ label, onClick, children, wide, pressed }: { label: string; onClick: () => void; children: ReactNode; wide?: boolean; pressed?: boolean }) {
  return (
    <button
      type="button"
      className="hit inline-flex shrink-0 items-center gap-1.5 rounded-lg px-2 py-1.5 text-[13px] lg:px-1.5 text-[color:var(--text-secondary)] hover:bg-[color:var(--hover,#f1f3f4)]"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      // Keeps a selection in the body alive: the reply quotes it.
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    >
      {children}
      {/* From 1536 px: at 1280 px the reading pane has no room for the words beside every icon.
          The padding is tighter on wide windows: at 1280 px the icons leave the scope toggle its one line. */}
      {wide && <span className="hidden 2xl:inline">{label}</span>}
    </button>
  );
}

/** Which messages the toolbar's actions take. A click changes nothing in the reader, so it
 *  says what it did in a notice (the pill has no room to name the actions at 1280 px). */
function ScopeToggle({ scope, count, narrow, onToggle }: { scope: Scope; count: number; narrow: boolean; onToggle: (next: Scope) => void }) {
  const c = useTexts().mail.conversations;
  const valueOf = (s: Scope) => (s === "thread" ? c.scopeThread(count) : c.scopeMessage);
  const nameOf = (s: Scope) => `${c.scopeLabel} : ${valueOf(s)}`;
  const value = valueOf(scope);
  const named = nameOf(scope);
  const toggle = () => {
    const next: Scope = scope === "thread" ? "message" : "thread";
    onToggle(next);
    toast(nameOf(next));
  };
  return (
    <button
      type="button"
      className="shrink-0 whitespace-nowrap rounded-full border border-[color:var(--border)] px-2.5 py-0.5 text-[12px]"
      aria-pressed={scope === "thread"}
      title={named}
      aria-label={named}
      onClick={toggle}
    >
      {scope === "thread" && narrow ? String(count) : value}
    </button>
  );
}

/** The long date; when the sender lives in another time zone, a toggle to their local time. */
export function SenderDate({ date, tzOffset }: { date: number | null; tzOffset: number | null }) {
  const t = useTexts();
  const [theirs, setTheirs] = useState(false);
  const shown = formatLongDateTime(date);
  const time = date ? senderTime(date, tzOffset, -new Date(date * 1000).getTimezoneOffset()) : null;
  if (!time) return <span className="text-[12px] text-[color:var(--text-secondary)]">{shown}</span>;
  return (
    <button
      type="button"
      className="text-[12px] text-[color:var(--text-secondary)] underline decoration-dotted underline-offset-2"
      aria-pressed={theirs}
      aria-label={t.mail.meta.senderTimeToggle(shown)}
      onClick={() => setTheirs((v) => !v)}
    >
      {theirs ? senderTimeText(time) : shown}
    </button>
  );
}

export function MessageView() {
  const t = useTexts();
  const v = t.mail.view;
  const narrow = useNarrow();
  const activeId = useAccountStore((s) => s.activeId);
  const accounts = useAccountStore((s) => s.accounts);
  const current = useMailStore((s) => s.currentEmail) as Detail | null;
  const loading = useMailStore((s) => s.loadingEmail);
  const selectedUid = useMailStore((s) => s.selectedUid);
  const currentAccountId = useMailStore((s) => s.currentAccountId);
  const openFolder = useMailStore((s) => s.openFolder);
  const listFolders = useMailStore((s) => s.folders);
  const rows = useMailStore((s) => s.emails);
  const threadsRev = useMailStore((s) => s.threadsRev);
  const labelNotes = useMailStore((s) => s.labelNotes);
  const unifiedItems = useUnifiedStore((s) => s.items);
  const reader = useReaderStore();
  const prefs = usePrefsStore();
  const locale = useLanguageStore((s) => s.locale);
  const [menu, setMenu] = useState<"category" | "labels" | "move" | null>(null);
  const blockRef = useRef<HTMLDivElement | null>(null);
  const categoryBtn = useRef<HTMLSpanElement>(null);
  const labelsBtn = useRef<HTMLSpanElement>(null);
  const moveBtn = useRef<HTMLSpanElement>(null);

  const accountId = currentAccountId ?? activeId ?? "";
  const folder = (openFolder ?? current?.folder ?? "") as string;
  const account = accounts.find((a) => a.id === accountId) ?? null;
  const google = isGoogleAccount(account);
  const pop3 = isPop3(accounts, accountId);
  const foreign = Boolean(current) && accountId !== activeId;
  const folders: Folder[] = foreign ? reader.foreignFolders : listFolders;

  const row = current ? rows.find((r) => r.uid === current.uid && (r.folder ?? folder) === folder) : undefined;
  const item = current ? unifiedItems.find((i) => i.key === unifiedKey(accountId, folder, current.uid)) : undefined;
  const threadId = (row?.threadId ?? item?.threadId ?? current?.threadId ?? null) as string | null;
  // `fetch_email` carries no thread id: the places (conversation view, navigator) get the list's.
  const placed = useMemo(() => (current && threadId && !current.threadId ? { ...current, threadId } : current), [current, threadId]);
  // The header's tracker chip reads the whole body: once per body, not at every render of the pane.
  const bodyHtml = current?.bodyHtml ?? null;
  const trackers = useMemo(() => (bodyHtml ? trackerSummary(bodyHtml) : null), [bodyHtml]);

  useEffect(() => {
    if (current) void reader.loadThread(accountId, threadId, threadsRev);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, threadId, Boolean(current), threadsRev]);
  useEffect(() => {
    void useReaderStore.getState().loadForeignFolders(foreign ? accountId : null);
  }, [foreign, accountId]);
  useEffect(() => {
    if (prefs.conversations && threadId && reader.members.length > 0) void reader.markThreadOnce(accountId, threadId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prefs.conversations, accountId, threadId, reader.members]);

  const roles = useMemo(() => folderRoles(folders, folder, pop3), [folders, folder, pop3]);
  const scopeUids = useMemo(() => (current ? scopeMembers(reader.members, folder, current.uid) : []), [reader.members, folder, current]);
  const open: act.OpenMessage | null = current
    ? {
        accountId,
        folder,
        uid: current.uid,
        messageId: current.messageId ?? null,
        fromAddr: current.from?.addr ?? null,
        seen: current.seen !== false,
        uids: reader.scope === "thread" ? scopeUids : [current.uid],
        members: reader.members,
        roles,
        pop3,
        google,
      }
    : null;

  const composerThere = slotInstalled("Composer");
  const own = [activeId ? accounts.find((a) => a.id === activeId)?.email : null, account?.email].filter(Boolean) as string[];
  const openReply = useCallback(
    (to: string[], all: boolean, inline: boolean) => {
      if (!current) return;
      if (inline && prefs.conversationBubbles && useReaderStore.getState().conversationViews > 0) {
        window.dispatchEvent(new CustomEvent("velta:inline-reply", { detail: { all } }));
        return;
      }
      const seed = replySeed(current, to, {
        accountId,
        folder,
        uiLanguage: locale,
        replyPosition: prefs.replyPosition,
        forwardAsAttachment: prefs.forwardAsAttachment,
        selection: captureSelection(blockRef.current),
      });
      useUiStore.getState().openComposer(seed);
    },
    [current, accountId, folder, locale, prefs.conversationBubbles, prefs.replyPosition, prefs.forwardAsAttachment],
  );
  const reply = () => current && openReply(replyTargets(current, own), false, true);
  const replyAll = () => current && openReply(replyAllTargets(current, own), true, true);
  const forward = () => {
    if (!current) return;
    useUiStore.getState().openComposer(
      forwardSeed(current, { accountId, folder, uiLanguage: locale, replyPosition: prefs.replyPosition, forwardAsAttachment: prefs.forwardAsAttachment }),
    );
  };

  const run = useRef<(a: MailAction) => void>(() => undefined);
  run.current = (a: MailAction) => {
    if (!open) return;
    if ((a === "reply" || a === "replyAll" || a === "forward") && !composerThere) return;
    if (a === "reply") reply();
    else if (a === "replyAll") replyAll();
    else if (a === "forward") forward();
    else if (a === "archive") {
      if (roles.archive) void act.archive(open);
    } else if (a === "trash") void act.deleteMessage(open);
    else if (a === "star") void act.star(open);
    else if (a === "unread") void act.toggleRead(open);
  };
  useEffect(() => {
    const onAction = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (MAIL_ACTIONS.includes(detail)) run.current(detail);
    };
    window.addEventListener("velta:mail-action", onAction);
    return () => window.removeEventListener("velta:mail-action", onAction);
  }, []);

  if (!activeId) return null;
  if (loading) {
    // The list's row of the mail on its way: its header shows at once, the body when it opens.
    const uid = selectedUid;
    const pending =
      uid === null
        ? undefined
        : (rows.find((r) => r.uid === uid && (r.folder ?? folder) === folder) ?? unifiedItems.find((i) => i.key === unifiedKey(accountId, folder, uid)));
    return (
      <div data-view="reader" className="flex h-full min-w-0 flex-1 flex-col">
        {narrow && <BackBar />}
        {pending && <PendingHeader summary={pending} />}
        <div className="flex flex-1 items-center justify-center">
          <Loader2 className="animate-spin" aria-label={v.loading} />
        </div>
      </div>
    );
  }
  if (!current || !open) return <ReaderEmpty />;

  const flagged = open.uids.some((uid) => act.flagOf(open, uid, rows, reader.flagOverrides));
  const showSpam = roles.spam !== null && !pop3;
  const spamLabel = roles.inSpam && roles.inbox ? v.notSpam : v.spam;
  const onSpam = () => void (roles.inSpam && roles.inbox ? act.notSpam(open) : act.reportSpam(open));
  const names = roleNames(t);
  const targets = moveTargets(folders, folder).map((f) => ({ name: f.name, label: folderLabel(f, folders, names).label }));
  const labelTargets = act.labelTargets(open, rows, labelNotes);
  const currentCategory = categoryOf({ ...(row ?? {}), category: (item?.category ?? row?.category ?? null) as string | null } as never);
  const subject = displaySubject(current.subject);
  const from = current.from ?? null;
  const fromAddr = from?.addr ? safeAddress(from.addr) : null;
  const meta = current.meta ?? null;
  const list = meta?.list ?? null;
  const priority = shownPriority(current.priority ?? null, currentCategory);
  const Place = readerPlaces;
  const placeProps = { message: placed ?? current, accountId, folder };
  const key = viewKey(accountId, folder, current.uid, current.messageId);

  const body = current.bodyHtml || !Place.digest ? (
    <BodyView key={key} message={current as never} accountId={accountId} google={google} />
  ) : (
    <Place.digest {...placeProps} />
  );

  const block = (
    <div ref={blockRef} data-message-block>
      <div className="flex items-start gap-3">
        <PersonAvatar address={from?.addr ?? null} name={from?.name ?? null} className="h-10 w-10 text-sm" />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-baseline justify-between gap-2">
            <span dir="auto" className="truncate font-semibold">
              {from?.name || fromAddr?.addr || t.mail.unknownSender}
            </span>
            <SenderDate date={current.date ?? null} tzOffset={(meta as { tzOffset?: number | null } | null)?.tzOffset ?? null} />
          </div>
          {from?.name && fromAddr && <div className="truncate text-[12px] text-[color:var(--text-secondary)]">{fromAddr.addr}</div>}
          {meta?.sender?.addr && (
            <div className="text-[12px] text-[color:var(--text-secondary)]">{t.mail.meta.onBehalf(meta.sender.name || meta.sender.addr, from?.addr ?? "")}</div>
          )}
          <Recipients label={v.toLabel} people={current.to ?? []} />
          {(current.cc ?? []).length > 0 && <Recipients label={v.cc} people={current.cc ?? []} />}
        </div>
      </div>
      <SenderWarnings meta={meta} fromAddr={from?.addr} />
      <div className="mt-2 flex flex-wrap gap-1.5 text-[12px]">
        {list && (list.name || list.id || list.post) && (
          <span className="rounded-full bg-[color:var(--chip,#eef1f5)] px-2 py-0.5">
            {t.mail.meta.list(list.name || list.id || list.post || "")}
            {list.archive && (
              <button type="button" className="ml-1 underline" title={t.mail.meta.listArchive} onClick={() => void opener.openUrl(list.archive as string)}>
                ↗
              </button>
            )}
          </span>
        )}
        {priority && <span className="rounded-full bg-[color:var(--chip,#eef1f5)] px-2 py-0.5">{priority === "high" ? t.mail.row.important : t.mail.meta.lowImportance}</span>}
        {isExpired(current.expires ?? row?.expires ?? null, Date.now() / 1000) && (
          <span data-chip="expired" className="inline-flex items-center gap-1 rounded-full bg-amber-50 px-2 py-0.5 text-amber-900 dark:bg-amber-900/20 dark:text-amber-200">
            {t.mail.meta.expiredOn(formatLongDateTime(current.expires ?? row?.expires ?? null))}
            {roles.archive && (
              <button type="button" className="underline" onClick={() => void act.archive(open)}>
                {t.mail.archive}
              </button>
            )}
            {!roles.permanent && (
              <button type="button" className="underline" onClick={() => void act.deleteMessage(open)}>
                {v.delete}
              </button>
            )}
          </span>
        )}
        {current.answered && <span className="rounded-full bg-[color:var(--chip,#eef1f5)] px-2 py-0.5">{t.mail.row.replied}</span>}
        {current.forwarded && <span className="rounded-full bg-[color:var(--chip,#eef1f5)] px-2 py-0.5">{t.mail.row.forwarded}</span>}
      </div>
      {Place.securityBadges && <Place.securityBadges {...placeProps} />}
      {Place.readReceiptPrompt && <Place.readReceiptPrompt {...placeProps} />}
      {Place.deliveryStatus && <Place.deliveryStatus {...placeProps} />}
      {Place.calendarCard && <Place.calendarCard {...placeProps} />}
      {Place.transferCards && <Place.transferCards {...placeProps} />}
      {Place.attachments && <Place.attachments {...placeProps} />}
      <div className={`mt-4 ${current.bodyHtml ? "rounded-lg border border-[color:var(--border)] p-1" : ""}`}>
        {Place.reactions ? <Place.reactions {...placeProps}>{body}</Place.reactions> : body}
      </div>
      {Place.enclosedMessages && <Place.enclosedMessages {...placeProps} />}
      {Place.onlineAttachments && <Place.onlineAttachments {...placeProps} />}
      {Place.quickReplies && <Place.quickReplies {...placeProps} />}
      {composerThere && (
        <div className="mt-4 flex flex-wrap gap-2">
          {!narrow && (
            <>
              <button type="button" className="btn-soft" onMouseDown={(e) => e.preventDefault()} onClick={reply}>
                <Reply size={14} aria-hidden /> {v.reply}
              </button>
              <button type="button" className="btn-soft" onMouseDown={(e) => e.preventDefault()} onClick={forward}>
                <Forward size={14} aria-hidden /> {v.forward}
              </button>
            </>
          )}
          {list?.post && (
            <>
              <button type="button" className="btn-ghost" onMouseDown={(e) => e.preventDefault()} onClick={() => openReply(replyListTargets(current), false, false)}>
                {v.replyList}
              </button>
              <button type="button" className="btn-ghost" onMouseDown={(e) => e.preventDefault()} onClick={() => openReply(replyAuthorTargets(current, own), false, false)}>
                {v.replyAuthor}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );

  return (
    <div data-view="reader" className="flex h-full min-w-0 flex-1 flex-col">
      <div role="toolbar" aria-label={v.toolbar} className="flex items-center gap-1 border-b border-[color:var(--border)] px-2 py-1.5">
        {narrow && (
          <ToolButton label={v.backToList} onClick={() => useMailStore.getState().closeEmail()}>
            <ArrowLeft size={16} aria-hidden />
          </ToolButton>
        )}
        {!narrow && composerThere && (
          <>
            <ToolButton label={v.reply} onClick={reply} wide>
              <Reply size={16} aria-hidden />
            </ToolButton>
            <ToolButton label={v.replyAll} onClick={replyAll} wide>
              <ReplyAll size={16} aria-hidden />
            </ToolButton>
            <ToolButton label={v.forward} onClick={forward} wide>
              <Forward size={16} aria-hidden />
            </ToolButton>
            <span className="mx-1 h-5 w-px bg-[color:var(--border)]" />
          </>
        )}
        {!narrow && (
          <>
            {roles.archive && (
              <ToolButton label={t.mail.archive} onClick={() => void act.archive(open)}>
                <Archive size={16} aria-hidden />
              </ToolButton>
            )}
            {showSpam && (
              <ToolButton label={spamLabel} onClick={onSpam}>
                {roles.inSpam ? <ShieldCheck size={16} aria-hidden /> : <ShieldAlert size={16} aria-hidden />}
              </ToolButton>
            )}
            <ToolButton label={roles.permanent ? v.destroy : v.delete} onClick={() => void act.deleteMessage(open)}>
              <Trash2 size={16} aria-hidden />
            </ToolButton>
            <span className="mx-1 h-5 w-px bg-[color:var(--border)]" />
          </>
        )}
        {scopeUids.length > 1 && (
          <ScopeToggle
            scope={reader.scope}
            count={scopeUids.length}
            narrow={narrow}
            onToggle={reader.setScope}
          />
        )}
        {/* Scrolls only where the icons may not fit (narrow windows). */}
        <div className="hit-row ml-auto flex items-center gap-1">
          {narrow && (
            <>
              {roles.archive && (
                <ToolButton label={t.mail.archive} onClick={() => void act.archive(open)}>
                  <Archive size={16} aria-hidden />
                </ToolButton>
              )}
              <ToolButton label={roles.permanent ? v.destroy : v.delete} onClick={() => void act.deleteMessage(open)}>
                <Trash2 size={16} aria-hidden />
              </ToolButton>
              {showSpam && (
                <ToolButton label={spamLabel} onClick={onSpam}>
                  <ShieldAlert size={16} aria-hidden />
                </ToolButton>
              )}
            </>
          )}
          {prefs.inboxCategories && roles.inInbox && (
            <span ref={categoryBtn}>
              <ToolButton label={t.mail.categories.move} onClick={() => setMenu(menu === "category" ? null : "category")}>
                <Tag size={16} aria-hidden />
              </ToolButton>
            </span>
          )}
          {!pop3 && targets.length > 0 && (
            <span ref={moveBtn}>
              <ToolButton label={v.moveTo} onClick={() => setMenu(menu === "move" ? null : "move")}>
                <FolderIcon size={16} aria-hidden />
              </ToolButton>
            </span>
          )}
          <span ref={labelsBtn}>
            <ToolButton label={t.mail.labels.menu} onClick={() => setMenu(menu === "labels" ? null : "labels")}>
              <Tags size={16} aria-hidden />
            </ToolButton>
          </span>
          {open.fromAddr && !pop3 && (
            <ToolButton label={v.blockSender} onClick={() => void act.blockSender(open)}>
              <Ban size={16} aria-hidden />
            </ToolButton>
          )}
          <ToolButton label={open.seen ? v.markUnread : v.markRead} onClick={() => void act.toggleRead(open)}>
            {open.seen ? <Mail size={16} aria-hidden /> : <MailOpen size={16} aria-hidden />}
          </ToolButton>
          <ToolButton label={flagged ? t.mail.removeStar : t.mail.addStar} onClick={() => void act.star(open)} pressed={flagged}>
            <Star size={16} aria-hidden fill={flagged ? "currentColor" : "none"} />
          </ToolButton>
        </div>
      </div>
      {menu === "category" && (
        <CategoryMenu
          anchor={categoryBtn}
          current={currentCategory}
          sender={open.fromAddr}
          onClose={() => setMenu(null)}
          onChoose={(cat, forSender) => {
            setMenu(null);
            void act.setCategory(open, cat, t.mail.categories.names[cat as keyof typeof t.mail.categories.names], forSender);
          }}
        />
      )}
      {menu === "labels" && (
        <LabelsMenu
          anchor={labelsBtn}
          labels={prefs.labels}
          targets={labelTargets.map((x) => x.labels)}
          onClose={() => setMenu(null)}
          onToggle={(id) => void act.toggleLabel(open, labelTargets, id)}
          onAdd={async (name) => void (await act.createLabel(open, labelTargets, name))}
        />
      )}
      {menu === "move" && (
        <MoveMenu
          anchor={moveBtn}
          targets={targets}
          onClose={() => setMenu(null)}
          onChoose={(name, label) => {
            setMenu(null);
            void act.moveToFolder(open, name, label);
          }}
        />
      )}
      <div className="flex-1 overflow-y-auto">
        <div className="mx-auto max-w-[760px] px-4 py-5">
          {!prefs.conversationBubbles && Place.threadNavigator && <Place.threadNavigator {...placeProps} />}
          {(() => {
            const H = narrow ? "h1" : "h2";
            return (
              <H dir="auto" className="font-serif text-[24px] lg:text-[28px]">
                {subject.kind === "reply" && <Reply size={18} aria-label={t.mail.row.isReply} className="mr-1 inline" />}
                {subject.kind === "forward" && <Forward size={18} aria-label={t.mail.row.isForward} className="mr-1 inline" />}
                {subject.text || t.mail.noSubject}
              </H>
            );
          })()}
          {trackers && trackers.count > 0 && (
            <span data-chip="trackers" className="mt-2 inline-block rounded-full bg-amber-50 px-2 py-0.5 text-[12px] text-amber-900 dark:bg-amber-900/20 dark:text-amber-200" title={google ? v.trackerHintGmail : v.trackerHint}>
              {v.trackersDetected(trackerText(trackers))}
            </span>
          )}
          <div className="mt-4">{Place.conversation && prefs.conversationBubbles ? <Place.conversation {...placeProps}>{block}</Place.conversation> : block}</div>
        </div>
      </div>
      {narrow && composerThere && (
        <div className="grid grid-cols-3 border-t border-[color:var(--border)]">
          <button type="button" className="py-2 text-[13px]" onMouseDown={(e) => e.preventDefault()} onClick={reply}>
            {v.reply}
          </button>
          <button type="button" className="py-2 text-[13px]" onMouseDown={(e) => e.preventDefault()} onClick={replyAll}>
            {v.replyAllShort}
          </button>
          <button type="button" className="py-2 text-[13px]" onMouseDown={(e) => e.preventDefault()} onClick={forward}>
            {v.forward}
          </button>
        </div>
      )}
    </div>
  );
}

function PendingHeader({ summary }: { summary: { fromName?: string | null; fromAddr?: string | null; subject?: string | null; receivedAt?: number | null } }) {
  const t = useTexts();
  const subject = displaySubject(summary.subject ?? "");
  const addr = summary.fromAddr ? safeAddress(summary.fromAddr).addr : null;
  return (
    <div className="mx-auto w-full max-w-[760px] px-4 py-5">
      <h2 dir="auto" className="font-serif text-[24px] lg:text-[28px]">
        {subject.text || t.mail.noSubject}
      </h2>
      <div className="mt-4 flex items-start gap-3">
        {/* The avatar's place: its picture is asked for once the mail opens, not for each mail a key passes. */}
        <span aria-hidden className="h-10 w-10 shrink-0 rounded-full bg-[color:var(--border)]" />
        <div className="flex min-w-0 flex-1 flex-wrap items-baseline justify-between gap-2">
          <span dir="auto" className="truncate font-semibold">
            {summary.fromName || addr || t.mail.unknownSender}
          </span>
          <span className="text-[12px] text-[color:var(--text-secondary)]">{formatLongDateTime(summary.receivedAt ?? null)}</span>
        </div>
      </div>
    </div>
  );
}

function BackBar() {
  const v = useTexts().mail.view;
  return (
    <div className="flex items-center border-b border-[color:var(--border)] px-2 py-1.5">
      <ToolButton label={v.backToList} onClick={() => useMailStore.getState().closeEmail()}>
        <ArrowLeft size={16} aria-hidden />
      </ToolButton>
    </div>
  );
}

function Recipients({ label, people }: { label: string; people: Person[] }) {
  const t = useTexts();
  return (
    <div className="mt-1 flex flex-wrap items-center gap-1 text-[12px] text-[color:var(--text-secondary)]">
      <span>{label}</span>
      {people.length === 0 && <span>—</span>}
      {people.map((p, i) => {
        const safe = p.addr ? safeAddress(p.addr) : null;
        return (
          <span
            key={i}
            dir="auto"
            className={`rounded-full bg-[color:var(--chip,#eef1f5)] px-2 py-0.5 ${safe?.suspicious ? "ring-2 ring-amber-400" : ""}`}
            title={safe?.suspicious ? `${safe.addr} — ${t.mail.meta.idnSuspicious}` : (safe?.addr ?? undefined)}
          >
            {safe?.suspicious ? safe.addr : p.name || safe?.addr}
          </span>
        );
      })}
    </div>
  );
}
