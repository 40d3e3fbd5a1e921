// The user's own labels: a colour and a name each.
import { useState } from "react";
import { Trash2 } from "lucide-react";
import { useTexts } from "../../i18n/texts";
import { addLabel, flushPrefs, usePrefsStore } from "../../stores/prefs";
import { LABEL_PALETTE, type Label } from "../../stores/prefsModel";
import { Card, SettingsGroup } from "../Group";

const NAME_MAX = 40;

function write(labels: Label[]) {
  usePrefsStore.getState().setLabels(labels);
  void flushPrefs();
}

export function LabelsGroup() {
  const t = useTexts().mail.labels;
  const labels = usePrefsStore((s) => s.labels);
  const [draft, setDraft] = useState("");
  const update = (id: string, change: Partial<Label>) => write(usePrefsStore.getState().labels.map((l) => (l.id === id ? { ...l, ...change } : l)));
  const remove = (l: Label) => {
    if (!window.confirm(t.deleteConfirm(l.name))) return;
    write(usePrefsStore.getState().labels.filter((x) => x.id !== l.id));
  };
  const add = async () => {
    if (!draft.trim()) return;
    setDraft("");
    await addLabel(draft.trim().slice(0, NAME_MAX));
  };

  return (
    <SettingsGroup title={t.title}>
      <Card className="flex flex-col gap-2">
        <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.hint}</p>
        {labels.length === 0 ? (
          <p className="text-[13px] text-[color:var(--text-secondary)]">{t.none}</p>
        ) : (
          <ul className="flex flex-col gap-1.5">
            {labels.map((l) => (
              <li key={l.id} data-label={l.id} className="flex items-center gap-2">
                <select aria-label={t.colour} className="input w-auto" style={{ color: l.color }} value={l.color} onChange={(e) => update(l.id, { color: e.target.value })}>
                  {LABEL_PALETTE.map((c) => (
                    <option key={c} value={c} style={{ color: c }}>
                      ●
                    </option>
                  ))}
                </select>
                <input
                  className="input"
                  dir="auto"
                  aria-label={t.nameLabel}
                  maxLength={NAME_MAX}
                  defaultValue={l.name}
                  onBlur={(e) => {
                    const v = e.target.value.trim();
                    if (v && v !== l.name) update(l.id, { name: v });
                  }}
                />
                <button type="button" className="btn-ghost" aria-label={t.delete} onClick={() => remove(l)}>
                  <Trash2 size={14} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void add();
          }}
        >
          <input className="input" dir="auto" maxLength={NAME_MAX} aria-label={t.newPlaceholder} placeholder={t.newPlaceholder} value={draft} onChange={(e) => setDraft(e.target.value)} />
          <button type="submit" className="btn-soft shrink-0" disabled={!draft.trim()}>
            {t.add}
          </button>
        </form>
      </Card>
    </SettingsGroup>
  );
}
