// The reply box at the end of a conversation: a short plain-text answer written in place,
// saved as a reply draft while typing, sent after the undo delay or moved to the composer.
import { useEffect, useReducer, useRef } from "react";
import { AlertTriangle, X } from "lucide-react";
import { currentTexts, useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { delayedActionWithUndo } from "../mail/delayedAction";
import { showsReplyElsewhere, type ReplyElsewhere } from "../reader/replyTargets";
import { toast } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { bodyWithSignature, signatureBlock, type Origin, type Scheme } from "./message";
import { bareId, newMessageId } from "./messageId";
import { markOrigin } from "./originMarker";
import { ProtectionBanner } from "./ProtectionBanner";
import { defaultSignature } from "./QuickReplies";
import { useReplyDraftStore, type DraftStatus, type ReplyDraft } from "./replyDrafts";
import { protectionDecision, useVerdict } from "./useProtection";

export const AUTOSAVE_MS = 1500;

export interface ReplyPlan {
  to: string[];
  all: string[];
  who: string;
  subject: string;
  inReplyTo: string | null;
  references: string[];
  quote: () => string;
  origin: Origin;
  encrypted: Scheme | null;
  elsewhere: (recipients: string[]) => ReplyElsewhere | null;
}

/** A message of the conversation that lies only in a Drafts folder (written on another device). */
export interface ForeignDraft {
  folder: string;
  uid: number;
  snippet: string;
}

export interface InlineReplyProps {
  accountId: string;
  address: string;
  plan: ReplyPlan;
  messageIds: string[];
  foreignDrafts: ForeignDraft[];
  onSent: () => void;
}

interface Identity {
  key: string;
  messageId: string;
}

interface Resumed {
  subject: string;
  inReplyTo: string | null;
  references: string[];
  to: string[];
}

interface BoxState {
  open: boolean;
  text: string;
  all: boolean;
  sent: { text: string; done: boolean } | null;
  note: string | null;
  quoteRemoved: boolean;
  /** undefined: the plan's scheme applies. */
  override: Scheme | null | undefined;
  sending: boolean;
  identity: Identity | null;
  resumed: Resumed | null;
}

const fresh = (): BoxState => ({
  open: false, text: "", all: false, sent: null, note: null, quoteRemoved: false, override: undefined, sending: false, identity: null, resumed: null,
});

/** The first line worth showing: not blank, not quoted. */
export function firstLine(text: string): string {
  return text.split("\n").map((l) => l.trim()).find((l) => l !== "" && !l.startsWith(">")) ?? "";
}

export function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max - 1)}…` : text;
}

/** The conversation's own draft: the newest one answering one of its messages. */
export function conversationDraft(drafts: readonly ReplyDraft[], messageIds: readonly string[]): ReplyDraft | null {
  const ids = new Set(messageIds.map(bareId).filter(Boolean));
  let best: ReplyDraft | null = null;
  for (const d of drafts)
    if ((ids.has(bareId(d.key)) || ids.has(bareId(d.inReplyTo))) && (!best || d.updatedAt > best.updatedAt)) best = d;
  return best;
}

const LOSS_KEYS = { html: "lossHtml", attachments: "lossAttachments", cc: "lossCc", bcc: "lossBcc", unreadable: "lossUnreadable" } as const;

export function InlineReply(p: InlineReplyProps) {
  const t = useTexts().mail.bubbles;
  const tr = useTexts().security.reply;
  const drafts = useReplyDraftStore((s) => s.byAccount[p.accountId]);
  const statuses = useReplyDraftStore((s) => s.status[p.accountId]);
  const s = useRef<BoxState>(fresh());
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const pending = useRef<ReplyDraft | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const area = useRef<HTMLTextAreaElement>(null);
  const props = useRef(p);
  props.current = p;

  const update = (patch: Partial<BoxState>) => {
    Object.assign(s.current, patch);
    rerender();
  };
  const store = () => useReplyDraftStore.getState();
  const localDraft = conversationDraft(drafts ?? [], p.messageIds);
  const effective = () => (s.current.override !== undefined ? s.current.override : props.current.plan.encrypted);
  const recipients = () => {
    const { resumed, all } = s.current;
    const plan = props.current.plan;
    if (resumed && !all) return resumed.to;
    return all ? plan.all : plan.to;
  };

  const identity = (): Identity => {
    if (!s.current.identity) {
      const { plan, address } = props.current;
      s.current.identity = { key: bareId(plan.inReplyTo) || bareId(newMessageId(address)), messageId: newMessageId(address) };
    }
    return s.current.identity;
  };

  const build = (text: string): ReplyDraft => {
    const { plan } = props.current;
    const id = identity();
    const h = s.current.resumed;
    const enc = effective();
    return {
      key: id.key,
      messageId: id.messageId,
      to: recipients(),
      cc: [],
      subject: h ? h.subject : plan.subject,
      inReplyTo: h ? h.inReplyTo : plan.inReplyTo,
      references: h ? h.references : plan.references,
      body: text,
      updatedAt: 0,
      ...(enc ? { localOnly: true, encrypted: enc } : {}),
    };
  };

  const flush = () => {
    clearTimeout(timer.current);
    const d = pending.current;
    pending.current = null;
    if (d) void store().save(props.current.accountId, d);
  };

  // The text area takes the focus once it is drawn, and the editor comes into view: a timer could
  // fire before the editor is (the reply key's render is not a click's), leaving the
  // keys typed next to the shortcuts.
  const wantsFocus = useRef(false);
  const focusSoon = () => {
    wantsFocus.current = true;
    rerender();
  };
  useEffect(() => {
    const el = area.current;
    if (!wantsFocus.current || !el) return;
    wantsFocus.current = false;
    el.focus();
    // The whole editor, its Send button included.
    (el.parentElement ?? el).scrollIntoView?.({ block: "nearest" });
  });

  useEffect(() => {
    void useReplyDraftStore.getState().load(p.accountId);
  }, [p.accountId]);

  // Another answered message: what was typed is saved, and the box starts over.
  const answered = bareId(p.plan.inReplyTo);
  useEffect(
    () => () => {
      flush();
      s.current = fresh();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [answered, p.accountId],
  );

  const resumeLocal = (d: ReplyDraft) => {
    flush();
    const plan = props.current.plan;
    const override = d.encrypted ?? (bareId(d.key) === bareId(plan.inReplyTo) ? plan.encrypted : d.localOnly ? "smime" : null);
    update({
      note: null,
      identity: { key: d.key, messageId: d.messageId },
      resumed: { subject: d.subject, inReplyTo: d.inReplyTo, references: d.references, to: d.to },
      override,
      text: d.body,
      all: false,
      open: true,
    });
    focusSoon();
  };

  const resumeForeign = async (f: ForeignDraft) => {
    const { accountId, address, plan } = props.current;
    let detail: {
      messageId?: string | null;
      references?: string[] | null;
      subject?: string | null;
      to?: { name?: string | null; addr?: string | null }[] | null;
      bodyText?: string | null;
    };
    try {
      detail = (await api.fetchEmail(accountId, f.folder, f.uid)) ?? {};
    } catch (e) {
      toast(errorText(e), { tone: "error" });
      return;
    }
    let losses: string[] | null;
    try {
      const l = await api.foreignDraftLosses(accountId, f.folder, f.uid);
      losses = Array.isArray(l) ? l : null;
    } catch {
      losses = null;
    }
    const copy = !detail.messageId || losses === null || losses.length > 0;
    const messageId = copy ? newMessageId(address) : (detail.messageId as string);
    flush();
    const refs = detail.references ?? [];
    const last = refs.length ? refs[refs.length - 1] : null;
    const tb = currentTexts().mail.bubbles;
    const note =
      losses === null ? tb.draftCopyUnknown : losses.length ? tb.draftCopy(tb.lossJoin(...losses.map((l) => tb[LOSS_KEYS[l as keyof typeof LOSS_KEYS] ?? "lossUnreadable"]))) : null;
    const to = (detail.to ?? []).filter((x) => x.addr).map((x) => (x.name ? `${x.name} <${x.addr}>` : (x.addr as string)));
    update({
      identity: { key: last ? bareId(last) : bareId(plan.inReplyTo) || bareId(newMessageId(address)), messageId },
      note,
      override: last && bareId(last) === bareId(plan.inReplyTo) ? plan.encrypted : null,
      resumed: last
        ? { subject: detail.subject || plan.subject, inReplyTo: last, references: refs.slice(0, -1), to: to.length ? to : plan.to }
        : null,
      text: (detail.bodyText ?? "").trim(),
      all: false,
      open: true,
    });
    focusSoon();
  };

  // The reader's Reply and Reply all land here while a conversation is shown.
  const draftRef = useRef(localDraft);
  draftRef.current = localDraft;
  useEffect(() => {
    const onReply = (e: Event) => {
      const all = Boolean((e as CustomEvent).detail?.all);
      if (draftRef.current && !s.current.open) resumeLocal(draftRef.current);
      else update({ open: true });
      update({ all });
      focusSoon();
    };
    window.addEventListener("velta:inline-reply", onReply);
    return () => window.removeEventListener("velta:inline-reply", onReply);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onText = (text: string) => {
    update({ text });
    pending.current = build(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(flush, AUTOSAVE_MS);
  };

  const answersOpen = (inReplyTo: string | null) => bareId(inReplyTo) === bareId(props.current.plan.inReplyTo);

  const send = async () => {
    const st = s.current;
    const { accountId, plan } = props.current;
    const to = recipients();
    if (st.sending || st.text.trim() === "" || to.length === 0) return;
    update({ sending: true });
    const decision = await protectionDecision(accountId, effective(), [to.join(", ")], st.quoteRemoved ? "removed" : "kept");
    if (!decision.go) {
      update({ sending: false });
      return;
    }
    const text = st.text;
    const draft = build(text);
    pending.current = draft;
    flush();
    const mine = answersOpen(draft.inReplyTo);
    const withQuote = mine && !st.quoteRemoved;
    const q = currentTexts().mail;
    update({ sent: { text, done: false }, open: false, sending: false });
    delayedActionWithUndo({
      pending: q.quick.replySending(cut(firstLine(text), 40)),
      done: q.quick.replySent,
      failed: q.quick.replyFailed,
      onAbort: () => update({ sent: null, text, open: true }),
      run: async () => {
        const signature = await defaultSignature(accountId);
        let bodyText = bodyWithSignature(text, signatureBlock(signature));
        if (withQuote) bodyText = bodyText.replace(/\s+$/, "") + plan.quote();
        const email = {
          to, cc: [], bcc: [], subject: draft.subject, bodyText, bodyHtml: null, attachments: [], inReplyTo: draft.inReplyTo, references: draft.references,
        };
        await api.sendEmail(accountId, email, undefined, decision.scheme);
        update({ sent: { text, done: true }, text: "", identity: null, resumed: null });
        if (mine) void markOrigin(plan.origin);
        void store().discard(accountId, draft.key, draft.messageId);
        props.current.onSent();
      },
    });
  };

  const fullEditor = () => {
    const st = s.current;
    const { accountId, plan } = props.current;
    if (st.text.trim() !== "") {
      pending.current = build(st.text);
      flush();
    } else {
      clearTimeout(timer.current);
      pending.current = null;
    }
    const to = recipients();
    const h = st.resumed;
    const inReplyTo = h ? h.inReplyTo : plan.inReplyTo;
    const mine = answersOpen(inReplyTo);
    const withQuote = mine && !st.quoteRemoved;
    const enc = effective();
    const id = st.identity;
    useUiStore.getState().openComposer({
      subject: h ? h.subject : plan.subject,
      to: to.join(", "),
      inReplyTo,
      references: h ? h.references : plan.references,
      body: st.text + (withQuote ? plan.quote() : ""),
      origin: mine ? plan.origin : undefined,
      encrypted: enc,
      quote: enc && withQuote ? plan.quote() : undefined,
      replyToElsewhere: plan.elsewhere(to),
      draft: id ? { accountId, key: id.key, messageId: id.messageId } : undefined,
    });
    update({ open: false });
  };

  const discard = async () => {
    clearTimeout(timer.current);
    pending.current = null;
    const target = s.current.identity ?? (localDraft ? { key: localDraft.key, messageId: localDraft.messageId } : null);
    s.current = fresh();
    rerender();
    if (!target) return;
    const ok = await store().discard(props.current.accountId, target.key, target.messageId);
    const tb = currentTexts().mail.bubbles;
    if (ok) toast(tb.discarded);
    else toast(tb.discardFailed, { tone: "error" });
  };

  const st = s.current;
  const enc = effective();
  const to = recipients();
  const verdict = useVerdict(p.accountId, enc, [to.join(", ")], st.open);
  const statusKey = st.identity?.key ?? localDraft?.key;
  const status: DraftStatus | undefined = statusKey ? statuses?.[statusKey] : undefined;
  const statusText = (() => {
    if (status === "protected") return tr.draftProtected;
    if (status === "session" && (enc || localDraft?.localOnly)) return tr.draftProtectedSession;
    const map: Partial<Record<DraftStatus, string>> = {
      saving: t.draftSaving, saved: t.draftSaved, local: t.draftLocal, noFolder: t.draftNoFolder,
      incomplete: t.draftIncomplete, failed: t.draftOffline, session: t.draftSession,
    };
    return status ? (map[status] ?? "") : "";
  })();
  const statusLine = (
    <p id="reponse-statut" role="status" className="text-[12px] opacity-75">
      {statusText}
    </p>
  );
  const elsewhere = p.plan.elsewhere(to);

  return (
    <section data-inline-reply className="mt-4 flex flex-col gap-2">
      {st.sent && (
        <div data-sent-bubble className="self-end whitespace-pre-wrap rounded-2xl bg-[color:var(--accent-soft)] px-3 py-2 text-[14px]">
          {st.sent.text}
          <span className="block text-[11px] opacity-70">{st.sent.done ? t.sent : t.sending}</span>
        </div>
      )}
      {!st.open && (
        <>
          {p.foreignDrafts.map((f) => (
            <button key={`${f.folder}:${f.uid}`} type="button" className="btn-soft flex flex-col items-start text-left" aria-label={t.resumeDraft(f.snippet)} onClick={() => void resumeForeign(f)}>
              <span className="text-[12px] font-bold">{t.draftElsewhere}</span>
              <span className="truncate">{f.snippet}</span>
              <span className="text-[12px]">{t.resume}</span>
            </button>
          ))}
          {localDraft && !st.sent && (
            <div className="flex items-start gap-2">
              <button type="button" className="btn-soft flex flex-1 flex-col items-start text-left" aria-label={t.resumeDraft(cut(firstLine(localDraft.body), 120))} onClick={() => resumeLocal(localDraft)}>
                <span className="text-[12px] font-bold">{t.draft}</span>
                <span className="truncate">{cut(firstLine(localDraft.body), 120)}</span>
                <span className="text-[12px]">{t.resume}</span>
              </button>
              <button type="button" aria-label={t.discard} title={t.discard} onClick={() => void discard()}>
                <X size={14} aria-hidden />
              </button>
            </div>
          )}
          {localDraft && !st.sent && statusLine}
          {!localDraft && (
            <button type="button" className="btn-soft w-full text-left" onClick={() => { update({ open: true }); focusSoon(); }}>
              {t.replyTo(p.plan.who)}
            </button>
          )}
        </>
      )}
      {st.open && (
        <div className="flex flex-col gap-2 rounded-xl border border-[color:var(--border)] p-3">
          <div className="flex items-center gap-2 text-[13px]">
            <span className="label">{t.to}</span>
            <span data-recipients className="flex-1 truncate">{to.join(", ")}</span>
            {p.plan.all.length > p.plan.to.length && (
              <button
                type="button"
                className="hit"
                onClick={() => {
                  update({ all: !s.current.all });
                  if (s.current.text.trim() !== "") {
                    pending.current = build(s.current.text);
                    flush();
                  }
                }}
              >
                {st.all ? t.replyOnly(p.plan.who) : t.replyAll}
              </button>
            )}
          </div>
          {showsReplyElsewhere(to.join(", "), elsewhere) && elsewhere && (
            <p role="note" className="flex items-center gap-1 text-[13px] text-amber-800">
              <AlertTriangle size={14} aria-hidden /> {currentTexts().mail.meta.replyToElsewhere(elsewhere.replyTo, elsewhere.from)}
            </p>
          )}
          <ProtectionBanner
            verdict={verdict}
            quoteRemoved={st.quoteRemoved}
            draftNote={false}
            onRemoveQuote={() => {
              update({ quoteRemoved: true });
              toast(tr.quoteRemoved);
            }}
          />
          {st.note && <p data-note className="text-[13px]">{st.note}</p>}
          <textarea
            ref={area}
            rows={4}
            dir="auto"
            aria-label={t.replyLabel(p.plan.who)}
            aria-describedby="reponse-statut"
            className="input min-h-[96px] resize-y text-[15px] narrow:text-[16px]"
            value={st.text}
            onChange={(e) => onText(e.target.value)}
            onBlur={flush}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                flush();
                update({ open: false });
              } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void send();
              }
            }}
          />
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className="btn-primary" title={t.sendHint} disabled={st.text.trim() === "" || st.sending} onClick={() => void send()}>
              {t.send}
            </button>
            <button type="button" className="btn-ghost" onClick={fullEditor}>{t.fullEditor}</button>
            <button type="button" className="btn-ghost" onClick={() => void discard()}>{t.discard}</button>
          </div>
          {statusLine}
        </div>
      )}
    </section>
  );
}
