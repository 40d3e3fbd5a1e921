// The address input of the To, Cc and Bcc rows: chips over one recipient text, with
// suggestions from the address book and, on the To row, the user's mailing lists.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { List, X } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import {
  contactChip, isValidAddress, joinRecipients, matchingLists, pastedChips, splitRecipients,
} from "./recipients";

export interface MailingList {
  id: string;
  name: string;
  slug?: string | null;
  suspended?: boolean;
  counts?: { active?: number };
  senderAddress?: string | null;
  senderName?: string | null;
}

export interface Contact {
  email: string;
  name?: string | null;
  books?: string[];
}

export interface RecipientFieldProps {
  label: string;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  extra?: ReactNode;
  autoFocus?: boolean;
  lists?: MailingList[];
  selectedLists?: MailingList[];
  onListsChange?: (lists: MailingList[]) => void;
  disabled?: boolean;
}

export const LOOKUP_DELAY_MS = 120;
export const BLUR_CLOSE_MS = 150;
const LIMIT = 8;

type Row = { kind: "list"; list: MailingList } | { kind: "contact"; contact: Contact };

async function search(q: string): Promise<Contact[]> {
  try {
    const answer = await api.contactsSearch(q, LIMIT);
    return Array.isArray(answer) ? (answer as Contact[]) : [];
  } catch {
    return [];
  }
}

export function RecipientField(p: RecipientFieldProps) {
  const t = useTexts().mail.recipients;
  const inputRef = useRef<HTMLInputElement>(null);
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [answer, setAnswer] = useState<{ q: string; contacts: Contact[] } | null>(null);

  const { chips, pending } = splitRecipients(p.value);
  const selected = p.selectedLists ?? [];
  const latest = useRef({ value: p.value, pending });
  latest.current = { value: p.value, pending };

  const write = (chipTexts: string[], rest: string) => {
    const text = joinRecipients(chipTexts, rest);
    // Read back before the next render by a lookup that answers in between.
    latest.current = { value: text, pending: rest };
    p.onChange(text);
  };
  const addChips = (added: string[], rest = "") => {
    const now = splitRecipients(latest.current.value);
    write([...now.chips.map((c) => c.raw), ...added], rest);
  };

  const waiting = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // The contact lookup: 120 ms after the last change, at once for an empty text.
  useEffect(() => {
    if (!open) return;
    const q = pending.trim();
    const timer = (waiting.current = setTimeout(() => {
      void search(q).then((contacts) => {
        if (latest.current.pending.trim() === q) setAnswer({ q, contacts });
      });
    }, q === "" ? 0 : LOOKUP_DELAY_MS));
    return () => clearTimeout(timer);
  }, [open, pending]);

  const chipAddresses = new Set(chips.map((c) => c.email.toLowerCase()));
  const current = answer && answer.q === pending.trim() ? answer : null;
  const rows: Row[] = [
    ...(p.lists ? matchingLists(p.lists, selected, pending).map((list) => ({ kind: "list" as const, list })) : []),
    ...(current?.contacts ?? [])
      .filter((c) => !chipAddresses.has(c.email.toLowerCase()))
      .map((contact) => ({ kind: "contact" as const, contact })),
  ];
  const shown = open && rows.length > 0;
  const at = Math.min(highlight, Math.max(0, rows.length - 1));

  const choose = (row: Row) => {
    if (row.kind === "list") {
      p.onListsChange?.([...selected, row.list]);
      write(chips.map((c) => c.raw), "");
      setOpen(false);
    } else {
      addChips([contactChip(row.contact.email, row.contact.name)]);
      setHighlight(0);
      // Left open, the list covers the fields below it; typing opens it again.
      setOpen(false);
    }
    inputRef.current?.focus();
  };

  // Enter or Tab before the answer came: one lookup of the typed text decides what is added.
  // The typed text is a chip at once, so that what the user types next while the lookup
  // runs starts a new entry; a contact the lookup finds then takes that chip's place.
  const settleUnanswered = async (typed: string) => {
    // This lookup replaces the one still waiting for its delay.
    clearTimeout(waiting.current);
    const known = new Set(splitRecipients(latest.current.value).chips.map((c) => c.email.toLowerCase()));
    addChips([typed]);
    const contacts = await search(typed);
    const first = contacts.find((c) => !known.has(c.email.toLowerCase()));
    if (!first || (isValidAddress(typed) && typed.toLowerCase() !== first.email.toLowerCase())) return;
    const now = splitRecipients(latest.current.value);
    const raws = now.chips.map((c) => c.raw);
    const at = raws.lastIndexOf(typed);
    if (at < 0) return;
    raws[at] = contactChip(first.email, first.name);
    write(raws, now.pending);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const typed = pending.trim();
    const enterOrTab = e.key === "Enter" || e.key === "Tab";
    const handled = () => e.preventDefault();
    if (enterOrTab && typed !== "" && !current) {
      handled();
      const firstList = rows.find((r) => r.kind === "list");
      if (firstList) choose(firstList);
      else void settleUnanswered(typed);
      return;
    }
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && shown) {
      handled();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight((at + step + rows.length) % rows.length);
      return;
    }
    if (enterOrTab && shown && typed !== "") {
      const row = rows[at];
      const exact = row.kind === "contact" && row.contact.email.toLowerCase() === typed.toLowerCase();
      if (!isValidAddress(typed) || exact) {
        handled();
        choose(row);
        return;
      }
    }
    if ((enterOrTab || (e.key === " " && isValidAddress(typed))) && typed !== "") {
      handled();
      addChips([typed]);
      return;
    }
    if (e.key === "Escape" && shown) {
      // The composer must not hear it: Escape there discards the message.
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      setOpen(false);
      return;
    }
    if (e.key === "Backspace" && pending === "") {
      if (chips.length > 0) {
        handled();
        write(chips.slice(0, -1).map((c) => c.raw), "");
      } else if (selected.length > 0) {
        handled();
        p.onListsChange?.(selected.slice(0, -1));
      }
    }
  };

  const onType = (text: string) => {
    setOpen(true);
    setHighlight(0);
    // The chips as last written: a lookup may have changed them since this render.
    const now = splitRecipients(latest.current.value).chips.map((c) => c.raw);
    if (/[,;]/.test(text)) {
      const parts = text.split(/[,;]/);
      const rest = (parts.pop() ?? "").replace(/^\s+/, "");
      write([...now, ...parts.map((s) => s.trim()).filter(Boolean)], rest);
    } else write(now, text);
  };

  const onBlur = () => {
    setTimeout(() => setOpen(false), BLUR_CLOSE_MS);
    const typed = latest.current.pending.trim();
    if (isValidAddress(typed)) addChips([typed]);
  };

  const removeChip = (index: number) => {
    write(chips.filter((_, i) => i !== index).map((c) => c.raw), pending);
    inputRef.current?.focus();
  };

  // A chip's remove button is out of the Tab path and never takes the focus: a space typed
  // after Tab would otherwise remove the chip. Backspace in the empty input removes the last one.
  const keepFocus = (e: MouseEvent) => e.preventDefault();

  const optionId = (i: number) => `${listId}-o${i}`;

  return (
    <div className="relative flex items-start gap-2 border-b border-[color:var(--border)] px-3 py-1.5">
      <span className="label w-12 shrink-0 pt-1.5">{p.label}</span>
      <div
        className="flex min-h-[32px] flex-1 flex-wrap items-center gap-1"
        onMouseDown={(e) => {
          if (e.target === e.currentTarget) {
            e.preventDefault();
            inputRef.current?.focus();
          }
        }}
      >
        {selected.map((l) => (
          <span key={l.id} data-chip="list" title={t.listTitle(l.counts?.active ?? 0)} className="inline-flex items-center gap-1 rounded-full bg-[color:var(--accent-soft)] px-2 py-0.5 text-[13px]">
            <List size={12} aria-hidden />
            {l.name} <span className="opacity-70">{l.counts?.active ?? 0}</span>
            <button type="button" tabIndex={-1} onMouseDown={keepFocus} aria-label={t.removeList(l.name)} onClick={() => { p.onListsChange?.(selected.filter((x) => x.id !== l.id)); inputRef.current?.focus(); }}>
              <X size={12} aria-hidden />
            </button>
          </span>
        ))}
        {chips.map((c, i) => (
          <span
            key={`${i}-${c.raw}`}
            data-chip="recipient"
            data-valid={c.valid}
            title={c.valid ? c.email : t.invalid(c.raw)}
            className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[13px] ${c.valid ? "bg-[color:var(--surface-2)]" : "bg-red-100 text-red-700 dark:bg-rose-900/30 dark:text-rose-300"}`}
          >
            {c.name ?? c.email}
            <button type="button" tabIndex={-1} onMouseDown={keepFocus} aria-label={t.remove(c.name ?? c.email)} onClick={() => removeChip(i)}>
              <X size={12} aria-hidden />
            </button>
          </span>
        ))}
        <input
          ref={inputRef}
          role="combobox"
          aria-label={p.label}
          aria-expanded={shown}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={shown ? optionId(at) : undefined}
          inputMode="email"
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          autoFocus={p.autoFocus}
          disabled={p.disabled}
          placeholder={chips.length === 0 && selected.length === 0 ? p.placeholder : undefined}
          className="min-w-[8rem] flex-1 bg-transparent py-1 text-[14px] outline-none"
          value={pending}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKeyDown}
          onBlur={onBlur}
          onPaste={(e) => {
            const added = pastedChips(e.clipboardData.getData("text"));
            if (!added) return;
            e.preventDefault();
            addChips(added, pending);
          }}
        />
      </div>
      {p.extra}
      <ul
        id={listId}
        role="listbox"
        aria-label={t.suggestions}
        hidden={!shown}
        className="absolute left-14 top-full z-20 mt-1 max-h-72 w-80 overflow-auto rounded-lg border border-[color:var(--border)] bg-[color:var(--surface)] shadow-lg"
      >
        {shown &&
          rows.map((r, i) => (
            <li
              key={r.kind === "list" ? `l-${r.list.id}` : `c-${r.contact.email}`}
              id={optionId(i)}
              role="option"
              aria-selected={i === at}
              className={`flex cursor-pointer items-center gap-2 px-3 py-1.5 ${i === at ? "bg-[color:var(--accent-soft)]" : ""}`}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(r);
              }}
            >
              {r.kind === "list" ? (
                <>
                  <List size={16} aria-hidden />
                  <span className="flex flex-col">
                    <span>{r.list.name}</span>
                    <span className="text-[12px] opacity-70">{t.newsletter(r.list.counts?.active ?? 0)}</span>
                  </span>
                </>
              ) : (
                <>
                  <span aria-hidden className="flex h-7 w-7 items-center justify-center rounded-full bg-[color:var(--surface-2)] text-[12px] font-bold">
                    {(r.contact.name || r.contact.email).charAt(0).toUpperCase()}
                  </span>
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate">{r.contact.name || r.contact.email}</span>
                    {r.contact.name && <span className="truncate text-[12px] opacity-70">{r.contact.email}</span>}
                  </span>
                  {r.contact.books?.includes("phone") && <span className="ml-auto text-[11px] opacity-70">{t.phone}</span>}
                </>
              )}
            </li>
          ))}
      </ul>
    </div>
  );
}
