// The category rules: their list, and the editor with its live preview.
import { useEffect, useState } from "react";
import { useTexts } from "../../i18n/texts";
import { api } from "../../ipc/api";
import { usePrefsStore } from "../../stores/prefs";
import { Card } from "../Group";
import {
  CATEGORIES,
  FIELDS,
  MAX_CONDITIONS,
  MAX_VALUE,
  isComplete,
  newCondition,
  newRule,
  readRules,
  ruleSummary,
  storeRules,
  type CategoryRule,
  type Category,
  type RuleField,
} from "./categoryRules";

export const PREVIEW_DELAY_MS = 300;

export function RulesSection() {
  const t = useTexts().mail.categories;
  const raw = usePrefsStore((s) => s.categoryRules);
  const rules = readRules(raw);
  const [editing, setEditing] = useState<CategoryRule | null>(null);

  const save = (rule: CategoryRule) => {
    const next = rules.some((r) => r.id === rule.id) ? rules.map((r) => (r.id === rule.id ? rule : r)) : [...rules, rule];
    setEditing(null);
    void storeRules(next);
  };

  return (
    <Card className="flex flex-col gap-2">
      <p className="text-[13.5px] font-semibold">{t.rules.title}</p>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.rules.hint}</p>
      {rules.length === 0 && !editing && <p className="text-[13px] text-[color:var(--text-secondary)]">{t.rules.none}</p>}
      <ul className="flex flex-col gap-1">
        {rules
          .filter((r) => r.id !== editing?.id)
          .map((r) => (
            <li key={r.id} data-rule={r.id} className="flex items-center gap-2 text-[13px]">
              <span dir="auto" className="min-w-0 flex-1">
                {ruleSummary(r, t)}
              </span>
              <button type="button" className="btn-ghost" onClick={() => setEditing(r)}>
                {t.rules.edit}
              </button>
              <button type="button" className="btn-ghost" onClick={() => void storeRules(rules.filter((x) => x.id !== r.id))}>
                {t.rules.delete}
              </button>
            </li>
          ))}
      </ul>
      {editing ? (
        <RuleEditor key={editing.id} initial={editing} onSave={save} onCancel={() => setEditing(null)} />
      ) : (
        <button type="button" className="btn-soft self-start" onClick={() => setEditing(newRule())}>
          {t.rules.add}
        </button>
      )}
    </Card>
  );
}

interface Preview {
  count: number;
  samples: [string, string][];
}

function RuleEditor({ initial, onSave, onCancel }: { initial: CategoryRule; onSave: (r: CategoryRule) => void; onCancel: () => void }) {
  const t = useTexts().mail.categories;
  const r = t.rules;
  const [rule, setRule] = useState(initial);
  const [preview, setPreview] = useState<Preview | null>(null);
  const complete = isComplete(rule);

  useEffect(() => {
    setPreview(null);
    if (!complete) return;
    let active = true;
    const timer = setTimeout(() => {
      api
        .previewCategoryRule(rule)
        .then((p: Preview) => active && setPreview(p))
        .catch(() => active && setPreview(null));
    }, PREVIEW_DELAY_MS);
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [rule, complete]);

  const setCondition = (i: number, change: Partial<{ field: RuleField; value: string }>) =>
    setRule((x) => ({
      ...x,
      conditions: x.conditions.map((c, k) => {
        if (k !== i) return c;
        const next = { ...c, ...change };
        return next.field === "attachment" ? { field: next.field, value: "" } : next;
      }),
    }));

  return (
    <div data-editor="rule" className="flex flex-col gap-2 rounded-lg border border-[color:var(--border-subtle)] p-3 text-[13px]">
      <select aria-label={r.matchLabel} className="input w-auto" value={rule.match} onChange={(e) => setRule({ ...rule, match: e.target.value as "all" | "any" })}>
        <option value="all">{r.matchAll}</option>
        <option value="any">{r.matchAny}</option>
      </select>
      {rule.conditions.map((c, i) => (
        <div key={i} data-condition={i} className="flex items-center gap-2">
          <select aria-label={r.fieldLabel(i + 1)} className="input w-auto" value={c.field} onChange={(e) => setCondition(i, { field: e.target.value as RuleField })}>
            {FIELDS.map((f) => (
              <option key={f} value={f}>
                {r.fields[f]}
              </option>
            ))}
          </select>
          {c.field !== "attachment" && (
            <input
              className="input"
              dir="auto"
              aria-label={r.valueLabel(i + 1)}
              maxLength={MAX_VALUE}
              placeholder={c.field === "domain" ? "example.com" : ""}
              value={c.value}
              onChange={(e) => setCondition(i, { value: e.target.value })}
            />
          )}
          {rule.conditions.length > 1 && (
            <button type="button" className="btn-ghost" aria-label={r.removeCondition} onClick={() => setRule({ ...rule, conditions: rule.conditions.filter((_, k) => k !== i) })}>
              ×
            </button>
          )}
        </div>
      ))}
      {rule.conditions.length < MAX_CONDITIONS && (
        <button type="button" className="self-start text-velta-700 underline dark:text-velta-300" onClick={() => setRule({ ...rule, conditions: [...rule.conditions, newCondition()] })}>
          + {r.addCondition}
        </button>
      )}
      <label className="flex items-center gap-2">
        {r.moveTo}
        <select className="input w-auto" value={rule.category} onChange={(e) => setRule({ ...rule, category: e.target.value as Category })}>
          {CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {t.names[c]}
            </option>
          ))}
        </select>
      </label>
      {preview && (
        <div data-preview="" className="text-[12.5px] text-[color:var(--text-secondary)]">
          <p>{r.preview(preview.count)}</p>
          <ul>
            {(preview.samples ?? []).slice(0, 3).map(([a, b], i) => (
              <li key={i} dir="auto">
                {a} — {b}
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className="btn-ghost" onClick={onCancel}>
          {r.cancel}
        </button>
        <button type="button" className="btn-primary" disabled={!complete} title={complete ? undefined : r.incomplete} onClick={() => onSave(rule)}>
          {r.save}
        </button>
      </div>
    </div>
  );
}
