// A plain-text body: the sender's text, then the signature block, then the quote behind a
// closed "···" pill; forwarded messages as cards, nested, the inner ones folded.
import { ChevronDown, ChevronRight, Forward } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTexts } from "../i18n/texts";
import { splitByTerms } from "../mail/searchMarks";
import { subjectParts } from "../mail/subject";
import { useSearchTermsStore } from "../stores/searchTerms";
import { forwardChain, segments, type ForwardCard as Card, type Headers } from "./quoteText";
import { textChunks } from "./textChunks";

export interface TextBodyProps {
  text: string;
  subject: string | null;
  forwarder: string | null;
  signatureFold?: "open" | "closed" | null;
}

const kindOf = (s: string) => subjectParts(s).kind;

function Marked({ text }: { text: string }) {
  const terms = useSearchTermsStore((s) => s.terms);
  if (terms.length === 0) return <>{text}</>;
  return (
    <>
      {splitByTerms(text, terms).map((s, i) => (s.mark ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}
    </>
  );
}

/** A text as pieces the engine lays out only once they come near the view (one piece when short). */
function LongText({ text }: { text: string }) {
  const chunks = useMemo(() => textChunks(text), [text]);
  if (chunks.length === 1) return <Marked text={text} />;
  return (
    <>
      {chunks.map((c, i) => (
        <div key={i} data-text-piece className="[content-visibility:auto]" style={{ containIntrinsicSize: `auto ${c.rows * 1.5}em` }}>
          <Marked text={c.text} />
        </div>
      ))}
    </>
  );
}

function Signature({ text, state }: { text: string; state: "open" | "closed" | null | undefined }) {
  const v = useTexts().mail.view;
  const [open, setOpen] = useState(state !== "closed");
  useEffect(() => setOpen(state !== "closed"), [state]);
  const block = (
    <div role="group" aria-label={v.signature} data-part="signature" className="mt-3 border-t border-[color:var(--border)] pt-2 text-[color:var(--text-secondary)]">
      <Marked text={text} />
    </div>
  );
  if (!state) return block;
  return (
    <div>
      <button type="button" className="inline-flex items-center gap-1 text-[12px] text-[color:var(--text-secondary)]" aria-label={open ? v.hideSignature : v.showSignature} aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        {v.signature}
      </button>
      {open && block}
    </div>
  );
}

function Quote({ text }: { text: string }) {
  const v = useTexts().mail.view;
  const [open, setOpen] = useState(false);
  const label = open ? v.hideQuoted : v.showQuoted;
  return (
    <div data-part="quote" className="mt-2">
      <button type="button" aria-label={label} title={label} aria-expanded={open} onClick={() => setOpen(!open)} className="rounded-md bg-[#e8eaed] px-2 text-[12px] font-semibold tracking-widest text-[#5f6368]">
        ···
      </button>
      {open && (
        <div className="mt-2 text-[color:var(--text-secondary)]">
          <LongText text={text} />
        </div>
      )}
    </div>
  );
}

export function Segments({ text, hint, signatureFold }: { text: string; hint: ReturnType<typeof kindOf>; signatureFold?: "open" | "closed" | null }) {
  // The reader draws again as the mail's read state, conversation and reactions come in: the body is split once.
  const parts = useMemo(() => segments(text, hint), [text, hint]);
  return (
    <>
      {parts.map((s, i) =>
        s.kind === "text" ? (
          <div key={i} data-part="text">
            <LongText text={s.text} />
          </div>
        ) : s.kind === "signature" ? (
          <Signature key={i} text={s.text} state={signatureFold} />
        ) : (
          <Quote key={i} text={s.text} />
        ),
      )}
    </>
  );
}

/** A forwarded message as a card; also used for messages enclosed as attachments. */
export function ForwardCard({ headers, forwarder, children }: { headers: Headers; forwarder: string | null; children: ReactNode }) {
  const v = useTexts().mail.view;
  const rows: [string, string | undefined][] = [
    [v.forwardSubject, headers.subject],
    [v.forwardTo, headers.to],
    [v.cc, headers.cc],
  ];
  return (
    <section aria-label={v.forwardedMessage} className="mt-3">
      {forwarder && (
        <div className="mb-1 flex items-center gap-1 text-[13px] text-[color:var(--text-secondary)]">
          <Forward size={13} aria-hidden />
          {v.forwardedBy(forwarder)}
        </div>
      )}
      <div className="rounded-[10px] border border-[#dadce0] px-[14px] py-3">
        <div className="mb-2 border-b border-[#eceef1] pb-2 text-[13px] text-[#5f6368]">
          <div className="font-semibold text-[#202124]">{headers.from}</div>
          {headers.date && <div>{headers.date}</div>}
          {rows
            .filter(([, value]) => value)
            .map(([label, value]) => (
              <div key={label}>
                <span className="text-[#80868b]">{label}</span> {value}
              </div>
            ))}
        </div>
        <div className="whitespace-pre-wrap">{children}</div>
      </div>
    </section>
  );
}

export function Folded({ children }: { children: ReactNode }) {
  const v = useTexts().mail.view;
  const [open, setOpen] = useState(false);
  return (
    <div className="mt-2">
      <button type="button" className="btn-ghost text-[12px]" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? v.hideForward : v.showForward}
      </button>
      {open && children}
    </div>
  );
}

function Chain({ cards, at, forwarder }: { cards: Card[]; at: number; forwarder: string | null }) {
  const card = cards[at];
  if (!card) return null;
  const inner = (
    <ForwardCard headers={card.headers} forwarder={at === 0 ? forwarder : null}>
      <Segments text={card.text} hint={kindOf(card.headers.subject ?? "")} />
      <Chain cards={cards} at={at + 1} forwarder={null} />
    </ForwardCard>
  );
  return card.folded ? <Folded>{inner}</Folded> : inner;
}

export function TextBody({ text, subject, forwarder, signatureFold }: TextBodyProps) {
  const v = useTexts().mail.view;
  const hint = kindOf(subject ?? "");
  const chain = useMemo(() => (hint ? forwardChain(text, hint, kindOf) : null), [text, hint]);
  if (text.trim() === "")
    return <p className="text-[color:var(--text-secondary)] italic">{v.emptyBody}</p>;
  return (
    <div data-body="text" dir="auto" className="max-w-[72ch] whitespace-pre-wrap break-words text-[16px] lg:text-[15px]">
      {chain ? (
        <>
          {chain.note && <Segments text={chain.note} hint={null} signatureFold={signatureFold} />}
          <Chain cards={chain.cards} at={0} forwarder={forwarder} />
        </>
      ) : (
        <Segments text={text} hint={hint} signatureFold={signatureFold} />
      )}
    </div>
  );
}
