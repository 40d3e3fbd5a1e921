// The composer: a new message, a reply or a forward, sent through the account's SMTP
// server or, with a mailing list chosen, started as a newsletter.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AlertTriangle, Loader2, Maximize2, Minus, Paperclip, Send, ShieldCheck, X } from "lucide-react";
import { useTexts, currentTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText, partialBccMessage } from "../ipc/failures";
import { dialog } from "../ipc/plugins";
import { confirm } from "../lib/confirm";
import { useFocusTrap } from "../lib/focusTrap";
import { useLayer } from "../lib/layers";
import { useNarrow } from "../lib/narrow";
import { showsReplyElsewhere } from "../reader/replyTargets";
import { useAccountStore } from "../stores/accounts";
import { useReceiptStore } from "../stores/receipts";
import { toast } from "../stores/toasts";
import { useServiceAccountStore } from "../stores/serviceAccount";
import { useUiStore } from "../stores/ui";
import { FloatingFrame } from "./FloatingFrame";
import {
  attachmentFor, forwardArgument, hasContent, newEmail, openingTo, sendBlock, sentBody, signatureBlock,
  withForwardBlock, withoutForwardBlock, type AttachmentEntry, type ComposeSeed, type ForwardRef,
} from "./message";
import { NewsletterPanel, domainCheckOf, type DomainCheck } from "./NewsletterPanel";
import { markOrigin } from "./originMarker";
import { ProtectionBanner } from "./ProtectionBanner";
import { removeQuote } from "./protection";
import { RecipientField, type MailingList } from "./RecipientField";
import { useKeptCaret } from "./keptCaret";
import { useReplyDraftStore } from "./replyDrafts";
import { TransferDialog } from "./TransferDialog";
import { focusesTo, type TypedAheadProps } from "./typedAhead";
import { useFoldedLabels } from "./useFoldedLabels";
import { protectionDecision, useVerdict } from "./useProtection";

const seedKeys = new WeakMap<object, number>();
let nextSeedKey = 1;
function keyOf(seed: object | null): number {
  if (!seed) return 0;
  if (!seedKeys.has(seed)) seedKeys.set(seed, nextSeedKey++);
  return seedKeys.get(seed)!;
}

/** The frame's composer slot: one window per opening, fresh for every seed. */
export function ComposerSlot({ typedAhead }: TypedAheadProps) {
  const seed = useUiStore((s) => s.composerReplyTo) as ComposeSeed | null;
  return <ComposerWindow key={keyOf(seed)} seed={seed} typedAhead={typedAhead} />;
}

export function ComposerWindow({ seed, typedAhead }: { seed: ComposeSeed | null } & TypedAheadProps) {
  const t = useTexts().mail.composer;
  const tr = useTexts().security.reply;
  const narrow = useNarrow();
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeId) ?? null);
  const accountId = account?.id ?? "";
  const encrypted = seed?.encrypted ?? null;

  const [to, setTo] = useState(() => openingTo(seed?.to));
  const [cc, setCc] = useState("");
  const [bcc, setBcc] = useState("");
  const [showCopies, setShowCopies] = useState(false);
  const [lists, setLists] = useState<MailingList[]>([]);
  const [list, setList] = useState<MailingList | null>(null);
  const [check, setCheck] = useState<DomainCheck | "loading" | null>(null);
  const [subject, setSubject] = useState(seed?.subject ?? "");
  const [body, setBody] = useState(seed?.body ?? "");
  const [forward, setForward] = useState<ForwardRef | null>(seed?.forward ?? null);
  const [attachments, setAttachments] = useState<AttachmentEntry[]>([]);
  const [quoteRemoved, setQuoteRemoved] = useState(false);
  const [receipt, setReceipt] = useState(false);
  const [dsn, setDsn] = useState(false);
  const [delivery, setDelivery] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [minimized, setMinimized] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [transferOpen, setTransferOpen] = useState(false);
  const [signature, setSignature] = useState<string | null>(null);
  const [signatureOn, setSignatureOn] = useState(true);
  const bodyRef = useRef<HTMLTextAreaElement>(null);
  const subjectRef = useRef<HTMLInputElement>(null);
  const subjectCaret = useKeptCaret();
  const bodyCaret = useKeptCaret();
  const rootRef = useRef<HTMLElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  // The file buttons keep their icons (and their names as titles) when the words would wrap the toolbar.
  const folded = useFoldedLabels(toolbarRef, [t.send, t.attachFile, t.encryptedFile, t.receipt, t.delivery].join("|"));

  const close = () => useUiStore.getState().closeComposer();

  // A notice shows at the end of the fields, below what the window may show of
  // them: each time one is drawn (again after the window changes between its
  // floating and full-screen forms or is restored) the fields scroll it whole
  // into sight with its margin. Stable, so a later render leaves the user's scrolling alone.
  const showNotice = useCallback((el: HTMLElement | null) => el?.scrollIntoView?.({ block: "nearest" }), []);

  // What was typed while the window's code loaded goes where the focus is now.
  useLayoutEffect(() => {
    const typed = typedAhead?.text ?? "";
    if (typedAhead) Object.assign(typedAhead, { text: "", taken: true });
    if (typed && focusesTo(seed)) setTo((t) => t + typed);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const el = bodyRef.current;
    if (!seed?.body || !el) return;
    const caret = Math.min(Math.max(0, seed.caret ?? 0), seed.body.length);
    el.focus();
    el.setSelectionRange(caret, caret);
    el.scrollTop = caret > 0 ? el.scrollHeight : 0;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The lists open to the user change with the sign-in to the Corvane account,
  // which the account store's directory status follows.
  const directorySignedIn = useServiceAccountStore((s) => s.directory?.loggedIn === true);
  useEffect(() => {
    if (encrypted) return;
    let live = true;
    api.listsAll().then(
      (all: unknown) => live && setLists(Array.isArray(all) ? (all as MailingList[]).filter((l) => !l.suspended) : []),
      () => live && setLists([]),
    );
    return () => {
      live = false;
    };
  }, [encrypted, directorySignedIn]);

  useEffect(() => {
    if (!accountId) return;
    let live = true;
    api.smtpSupportsDsn(accountId).then(
      (ok) => live && setDsn(ok === true),
      () => live && setDsn(false),
    );
    if (!seed?.body)
      api.getDefaultSignature(accountId).then(
        (sig: { body?: string } | null) => live && sig?.body && signatureBlock(sig.body) && setSignature(sig.body),
        () => undefined,
      );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId]);

  useEffect(() => {
    if (!list || !accountId) {
      setCheck(null);
      return;
    }
    let live = true;
    setCheck("loading");
    api.newsletterDomainCheck(accountId).then(
      (r: unknown) => live && setCheck(domainCheckOf(r)),
      () => live && setCheck(null),
    );
    return () => {
      live = false;
    };
  }, [list, accountId]);

  const verdict = useVerdict(accountId, encrypted, [to, cc, bcc]);
  const block = sendBlock({ sending, warning: warning !== null, listSelected: list !== null, to, cc, bcc, subject, attachments: attachments.length });
  const sigBlock = signatureBlock(signature);

  const requestClose = async () => {
    // After a send with a warning the message is out: closing loses nothing.
    if (warning === null && hasContent({ to, cc, bcc, subject, body, attachments }, forward)) {
      const ok = await confirm(t.discardConfirm, { title: t.discardTitle, kind: "warning", okLabel: t.discardOk, cancelLabel: t.keepWriting });
      if (!ok) return;
    }
    close();
  };

  useLayer(narrow, () => void requestClose());
  useFocusTrap(rootRef, narrow && !transferOpen);

  const afterSent = () => {
    if (receipt) void useReceiptStore.getState().load(accountId);
    if (seed?.origin) void markOrigin(seed.origin);
    const d = seed?.draft;
    if (d) void useReplyDraftStore.getState().discard(d.accountId, d.key, d.messageId);
  };

  const sendNewsletter = async (chosen: MailingList) => {
    if (encrypted) {
      setError(tr.listRefused);
      return;
    }
    if (check && check !== "loading" && !check.ok) {
      const titles = check.checks.filter((c) => c.level === "error").map((c) => c.title).join(", ");
      const ok = await confirm(t.dnsWarning(check.domain, titles), { title: t.dnsTitle, kind: "warning", okLabel: t.sendAnyway, cancelLabel: t.cancel });
      if (!ok) return;
    }
    try {
      const r = (await api.newsletterStart(accountId, chosen.id, subject, sentBody({ body, signature, signatureOn }))) as {
        total?: number;
        listName?: string;
      };
      toast(t.newsletterStarted(subject, r?.total ?? 0, r?.listName ?? chosen.name));
      close();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const sendMail = async () => {
    const decision = await protectionDecision(accountId, encrypted, [to, cc, bcc], quoteRemoved ? "removed" : "kept");
    if (!decision.go) return;
    const email = newEmail({ to, cc, bcc, subject, body, attachments, signature, signatureOn, receipt, dsn, delivery }, seed);
    try {
      const sentCopy = await api.sendEmail(accountId, email, forwardArgument(forward), decision.scheme);
      afterSent();
      if (sentCopy === "failed") setWarning(t.sentCopyFailed);
      else if (sentCopy === "noSentFolder") setWarning(t.sentNoFolder);
      else close();
    } catch (e) {
      // Refused Bcc recipients fail the send although the mail went out.
      const partial = partialBccMessage(e);
      if (partial === null) {
        setError(errorText(e));
        return;
      }
      afterSent();
      setWarning(partial.trim());
    }
  };

  const send = async () => {
    if (block !== null) return;
    setSending(true);
    setError(null);
    try {
      if (list) await sendNewsletter(list);
      else await sendMail();
    } finally {
      setSending(false);
    }
  };

  const attach = async () => {
    let picked: string | string[] | null;
    try {
      picked = await dialog.open({ multiple: true });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (paths.length) setAttachments((a) => [...a, ...paths.map(attachmentFor)]);
  };

  const toggleForwardMode = () => {
    if (!forward?.inlineBlock) return;
    const block = forward.inlineBlock;
    if (forward.asAttachment) setBody((b) => withForwardBlock(b, block));
    else setBody((b) => withoutForwardBlock(b, block));
    setForward({ ...forward, asAttachment: !forward.asAttachment });
  };

  const onRemoveQuote = () => {
    const inline = forward && !forward.asAttachment && forward.inlineBlock ? forward.inlineBlock : null;
    const rest = removeQuote(body, inline ?? seed?.quote ?? "");
    if (rest === null) {
      toast(tr.quoteNotRemoved, { tone: "error" });
      return;
    }
    setBody(rest);
    setQuoteRemoved(true);
    setForward(null);
    toast(tr.quoteRemoved);
  };

  const title = subject.trim() || t.newMessage;
  const forwardChip = forward && (forward.asAttachment || (forward.attachmentCount ?? 0) > 0);
  const elsewhere = seed?.replyToElsewhere ?? null;

  const sendButton = (
    <button type="button" className="btn-primary inline-flex items-center gap-1" disabled={block !== null} onClick={() => void send()}>
      {sending ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <Send size={14} aria-hidden />} {t.send}
    </button>
  );

  const content = (
    <>
      <div ref={toolbarRef} role="toolbar" className="flex flex-wrap items-center gap-2 border-b border-[color:var(--border)] px-3 py-2">
        {!narrow && sendButton}
        <button type="button" className="btn-ghost inline-flex items-center gap-1" aria-label={folded ? t.attachFile : undefined} title={folded ? t.attachFile : undefined} onClick={() => void attach()}>
          <Paperclip size={14} aria-hidden /> {!folded && t.attachFile}
        </button>
        <button type="button" className="btn-ghost inline-flex items-center gap-1" aria-label={folded ? t.encryptedFile : undefined} title={t.encryptedFileTitle} onClick={() => setTransferOpen(true)}>
          <ShieldCheck size={14} aria-hidden /> {!folded && t.encryptedFile}
        </button>
        <button type="button" className="btn-ghost" aria-pressed={receipt} title={t.receiptTitle} onClick={() => setReceipt((r) => !r)}>
          {t.receipt}
        </button>
        {dsn && (
          <button type="button" className="btn-ghost" aria-pressed={delivery} title={t.deliveryTitle} onClick={() => setDelivery((d) => !d)}>
            {t.delivery}
          </button>
        )}
      </div>
      {/* Sideways the fields always fit: only the enlarged hit areas of Cc and Bcc reach past the edge. */}
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto overflow-x-hidden">
        <div className="flex items-center gap-2 border-b border-[color:var(--border)] px-3 py-1.5 text-[13px]">
          <span className="label w-12 shrink-0">{t.from}</span>
          <span data-field="from">{account?.email ?? ""}</span>
        </div>
        <RecipientField
          label={t.to}
          value={to}
          onChange={setTo}
          placeholder={t.toPlaceholder}
          autoFocus={focusesTo(seed)}
          lists={encrypted ? undefined : lists}
          selectedLists={list ? [list] : []}
          onListsChange={(l) => setList(l.length ? l[l.length - 1] : null)}
          extra={
            !showCopies && !list ? (
              <span className="flex gap-2 pt-1.5 text-[13px]">
                <button type="button" className="hit" onClick={() => setShowCopies(true)}>{t.addCc}</button>
                <button type="button" className="hit" onClick={() => setShowCopies(true)}>{t.addBcc}</button>
              </span>
            ) : null
          }
        />
        {showsReplyElsewhere(to, elsewhere) && elsewhere && (
          <p role="note" className="flex items-center gap-1 px-3 py-1 text-[13px] text-amber-800">
            <AlertTriangle size={14} aria-hidden /> {currentTexts().mail.meta.replyToElsewhere(elsewhere.replyTo, elsewhere.from)}
          </p>
        )}
        <ProtectionBanner verdict={verdict} quoteRemoved={quoteRemoved} onRemoveQuote={onRemoveQuote} draftNote />
        {showCopies && !list && (
          <>
            <RecipientField label={t.cc} value={cc} onChange={setCc} />
            <RecipientField label={t.bcc} value={bcc} onChange={setBcc} />
          </>
        )}
        {list && account && (
          <NewsletterPanel list={list} account={account} check={check} extraRecipients={[to, cc, bcc].some((x) => x.replace(/[,;\s]/g, "") !== "")} attachments={attachments.length > 0} subjectMissing={subject.trim() === ""} />
        )}
        <input
          ref={subjectRef}
          aria-label={t.subject}
          className="border-b border-[color:var(--border)] bg-transparent px-3 py-2 text-[14px] outline-none"
          placeholder={t.subjectPlaceholder}
          value={subject}
          onChange={(e) => setSubject(e.target.value)}
          {...subjectCaret}
        />
        <textarea
          ref={bodyRef}
          aria-label={t.body}
          className="min-h-[160px] flex-1 resize-none bg-transparent px-3 py-2 text-[14px] outline-none"
          placeholder={t.bodyPlaceholder}
          value={body}
          onChange={(e) => setBody(e.target.value)}
          {...bodyCaret}
        />
        {sigBlock &&
          (signatureOn ? (
            <div data-signature className="group relative mx-3 mb-2 whitespace-pre-wrap border-l-2 border-[color:var(--border)] pl-2 text-[13px] opacity-80">
              {sigBlock.split("\n").slice(1).join("\n")}
              <button type="button" aria-label={t.removeSignature} title={t.removeSignature} className="absolute right-0 top-0" onClick={() => setSignatureOn(false)}>
                <X size={12} aria-hidden />
              </button>
            </div>
          ) : (
            <button type="button" className="hit mx-3 mb-2 self-start text-[13px]" onClick={() => setSignatureOn(true)}>
              {t.addSignature}
            </button>
          ))}
        {(forwardChip || forward?.inlineBlock) && (
          <div className="flex flex-wrap items-center gap-2 px-3 pb-2 text-[13px]">
            {forwardChip && forward && (
              <span data-forward-chip className="inline-flex items-center gap-1 rounded-full bg-[color:var(--surface-2)] px-2 py-0.5">
                {forward.asAttachment ? t.forwardEml(forward.emlName ?? "message.eml") : t.forwardAttachments(forward.attachmentCount ?? 0)}
                <button type="button" aria-label={t.forwardDrop} title={t.forwardDrop} onClick={() => setForward(null)}>
                  <X size={12} aria-hidden />
                </button>
              </span>
            )}
            {forward?.inlineBlock && (
              <button type="button" className="btn-soft" onClick={toggleForwardMode}>
                {forward.asAttachment ? t.forwardInline : t.forwardAsAttachment}
              </button>
            )}
          </div>
        )}
        {attachments.length > 0 && (
          <ul className="flex flex-wrap gap-2 px-3 pb-2 text-[13px]">
            {attachments.map((a, i) => (
              <li key={`${i}-${a.path}`} className="inline-flex max-w-[16rem] items-center gap-1 rounded-lg bg-[color:var(--surface-2)] px-2 py-1">
                <Paperclip size={12} aria-hidden /> <span className="truncate">{a.name}</span>
                <button type="button" aria-label={`${t.removeAttachment} ${a.name}`} title={t.removeAttachment} onClick={() => setAttachments((l) => l.filter((_, j) => j !== i))}>
                  <X size={12} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
        {warning && (
          <p ref={showNotice} role="status" data-warning className="mx-3 mb-2 scroll-mb-2 rounded-lg bg-amber-50 px-3 py-2 text-[13px] text-amber-900 dark:bg-amber-900/20 dark:text-amber-200">
            {warning}
          </p>
        )}
        {error && (
          <p ref={showNotice} role="alert" className="mx-3 mb-2 scroll-mb-2 rounded-lg bg-red-50 px-3 py-2 text-[13px] text-red-800 dark:bg-rose-900/30 dark:text-rose-300">
            {error}
          </p>
        )}
        <div className="flex justify-end px-3 pb-3">
          <button type="button" className="btn-ghost" onClick={() => void requestClose()}>
            {t.discard}
          </button>
        </div>
      </div>
      {transferOpen && (
        <TransferDialog
          firstTo={(to.split(/[,;]/).map((s) => s.trim()).find(Boolean) ?? "").replace(/^.*<([^<>]*)>$/, "$1")}
          onClose={() => setTransferOpen(false)}
          onAttach={(a) => {
            setAttachments((l) => [...l, a]);
            setTransferOpen(false);
          }}
        />
      )}
    </>
  );

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" && !transferOpen) {
      e.preventDefault();
      void requestClose();
    }
  };

  if (narrow)
    return (
      <section
        ref={rootRef}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-composer="modal"
        onKeyDown={onKeyDown}
        className="fixed z-40 flex flex-col bg-[color:var(--surface)]"
        style={{ top: "var(--safe-top)", bottom: "var(--safe-bottom)", left: 0, right: 0 }}
      >
        <header className="flex items-center gap-2 border-b border-[color:var(--border)] px-2 py-2">
          <button type="button" aria-label={t.close} className="hit p-2" onClick={() => void requestClose()}>
            <X size={18} aria-hidden />
          </button>
          <h2 className="flex-1 truncate text-[15px] font-bold">{title}</h2>
          {sendButton}
        </header>
        {content}
      </section>
    );

  return (
    <div onKeyDown={onKeyDown}>
      <FloatingFrame
        label={title}
        resizeLabel={t.resize}
        minimized={minimized}
        maximized={maximized}
        onToggleMaximized={() => setMaximized((m) => !m)}
        onRestore={() => setMinimized(false)}
        header={(bind) => (
          <header {...bind} className="flex cursor-move select-none items-center gap-2 border-b border-[color:var(--border)] px-3 py-2">
            <h2 className="flex-1 truncate text-[14px] font-bold">{title}</h2>
            <button type="button" aria-label={minimized ? t.restore : t.minimize} className="hit" onClick={(e) => { e.stopPropagation(); setMinimized((m) => !m); }}>
              <Minus size={14} aria-hidden />
            </button>
            {!minimized && (
              <button type="button" aria-label={maximized ? t.restore : t.maximize} className="hit" onClick={() => setMaximized((m) => !m)}>
                <Maximize2 size={14} aria-hidden />
              </button>
            )}
            <button type="button" aria-label={t.close} className="hit" onClick={(e) => { e.stopPropagation(); void requestClose(); }}>
              <X size={14} aria-hidden />
            </button>
          </header>
        )}
      >
        {content}
      </FloatingFrame>
    </div>
  );
}
