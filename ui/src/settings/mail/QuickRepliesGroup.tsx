// The short answers offered under each message, and the read-receipt prompt.
import { useState } from "react";
import { ArrowDown, ArrowUp, Trash2 } from "lucide-react";
import { useTexts } from "../../i18n/texts";
import { usePrefsStore } from "../../stores/prefs";
import { Card, SettingsGroup } from "../Group";

/** The list after adding: unchanged (and the field kept) when the text is blank or already there. */
export function withReply(list: string[], text: string): string[] | null {
  const v = text.trim();
  if (!v || list.includes(v)) return null;
  return [...list, v];
}

/** The list after editing item i: an emptied item goes. */
export function editedReply(list: string[], i: number, text: string): string[] {
  const v = text.trim();
  if (!v) return list.filter((_, k) => k !== i);
  if (v === list[i]) return list;
  return list.map((x, k) => (k === i ? v : x));
}

export function QuickRepliesGroup() {
  const texts = useTexts();
  const t = texts.accounts.quickReplies;
  const list = usePrefsStore((s) => s.quickReplies);
  const receipt = usePrefsStore((s) => s.readReceiptPrompt);
  const [draft, setDraft] = useState("");
  const set = (next: string[]) => usePrefsStore.getState().setQuickReplies(next);
  const swap = (i: number, j: number) => {
    const next = [...list];
    [next[i], next[j]] = [next[j], next[i]];
    set(next);
  };
  const add = () => {
    const next = withReply(list, draft);
    if (!next) return;
    set(next);
    setDraft("");
  };

  return (
    <SettingsGroup title={texts.settings.groups.quickReplies}>
      <Card>
        <p className="mb-2 text-[12.5px] text-[color:var(--text-secondary)]">{t.intro}</p>
        {list.length === 0 ? (
          <p className="text-[13px] text-[color:var(--text-secondary)]">{t.empty}</p>
        ) : (
          <ol className="flex flex-col gap-1.5">
            {list.map((text, i) => (
              <li key={`${i}:${text}`} className="flex items-center gap-1">
                <input
                  className="input"
                  dir="auto"
                  aria-label={t.itemLabel(i + 1)}
                  defaultValue={text}
                  onBlur={(e) => set(editedReply(usePrefsStore.getState().quickReplies, i, e.target.value))}
                />
                <button type="button" className="btn-ghost" aria-label={t.moveUp} disabled={i === 0} onClick={() => swap(i, i - 1)}>
                  <ArrowUp size={14} aria-hidden />
                </button>
                <button type="button" className="btn-ghost" aria-label={t.moveDown} disabled={i === list.length - 1} onClick={() => swap(i, i + 1)}>
                  <ArrowDown size={14} aria-hidden />
                </button>
                <button type="button" className="btn-ghost" aria-label={t.remove} onClick={() => set(list.filter((_, k) => k !== i))}>
                  <Trash2 size={14} aria-hidden />
                </button>
              </li>
            ))}
          </ol>
        )}
        <form
          className="mt-2 flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            add();
          }}
        >
          <input className="input" dir="auto" aria-label={t.newLabel} placeholder={t.placeholder} value={draft} onChange={(e) => setDraft(e.target.value)} />
          <button type="submit" className="btn-soft shrink-0" disabled={!draft.trim()}>
            {t.add}
          </button>
        </form>
        <button type="button" className="mt-2 text-[12.5px] underline" onClick={() => set([...texts.lib.settings.quickReplies])}>
          {t.restore}
        </button>
      </Card>
      <Card>
        <p className="text-[13.5px] font-semibold">{t.receiptTitle}</p>
        <label className="mt-1 flex items-start gap-2 text-[13px]">
          <input type="checkbox" checked={receipt} onChange={(e) => usePrefsStore.getState().setReadReceiptPrompt(e.target.checked)} />
          <span>
            {t.receiptLabel}
            <span className="block text-[12px] text-[color:var(--text-tertiary)]">{t.receiptHint}</span>
          </span>
        </label>
      </Card>
    </SettingsGroup>
  );
}
