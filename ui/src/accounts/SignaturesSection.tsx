// The account's signatures: the default one is what new messages start with.
import { useCallback, useEffect, useState } from "react";
import { Star } from "lucide-react";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { useTexts } from "../i18n/texts";
import { Spinner } from "./Spinner";

export interface Signature {
  id: string;
  accountId: string;
  name: string;
  body: string;
  isDefault: boolean;
  createdAt: number;
}

const EXCERPT = 240;

export function excerpt(body: string): string {
  const chars = Array.from(body);
  return chars.length > EXCERPT ? chars.slice(0, EXCERPT).join("") + "…" : body;
}

export function SignaturesSection({ accountId }: { accountId: string }) {
  const t = useTexts().accounts.signatures;
  const [list, setList] = useState<Signature[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Signature | "new" | null>(null);

  const reload = useCallback(async () => {
    try {
      const rows = ((await api.listSignatures(accountId)) ?? []) as Signature[];
      setList(rows);
      setError(null);
    } catch (e) {
      setList([]);
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, [accountId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const act = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
      return;
    }
    await reload();
  };

  const toggleDefault = (s: Signature) =>
    act(() => (s.isDefault ? api.saveSignature({ ...s, isDefault: false }) : api.setDefaultSignature(accountId, s.id)));

  const remove = async (s: Signature) => {
    // The web view's own confirmation, as asked for this one action.
    if (!window.confirm(t.deleteConfirm(s.name))) return;
    await act(() => api.deleteSignature(s.id));
  };

  if (editing)
    return (
      <SignatureEditor
        accountId={accountId}
        editing={editing === "new" ? null : editing}
        first={!error && list.length === 0}
        onDone={() => {
          setEditing(null);
          void reload();
        }}
        onCancel={() => setEditing(null)}
      />
    );

  return (
    <section aria-labelledby="acc-signatures" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 id="acc-signatures" className="text-[14px] font-bold">
          {t.title}
        </h3>
        <button type="button" className="btn-soft" onClick={() => setEditing("new")}>
          {t.new}
        </button>
      </div>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.hint}</p>
      {error && (
        <p role="alert" dir="auto" className="text-[12.5px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
      {loading ? (
        <Spinner />
      ) : list.length === 0 ? (
        <p className="text-[13px] text-[color:var(--text-secondary)]">
          {t.none}{" "}
          <button type="button" className="underline" onClick={() => setEditing("new")}>
            {t.createOne}
          </button>
        </p>
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((s) => (
            <li key={s.id} data-signature={s.id} className="rounded-lg border border-[color:var(--border-subtle)] p-2.5">
              <div className="flex items-center gap-2">
                <span dir="auto" className="min-w-0 flex-1 truncate font-semibold">
                  {s.name}
                </span>
                {s.isDefault && <span className="pill-blue">{t.default}</span>}
                <button type="button" className="btn-ghost" aria-label={s.isDefault ? t.unsetDefault : t.setDefault} title={s.isDefault ? t.unsetDefault : t.setDefault} onClick={() => void toggleDefault(s)}>
                  <Star size={14} aria-hidden fill={s.isDefault ? "currentColor" : "none"} />
                </button>
                <button type="button" className="btn-ghost" onClick={() => setEditing(s)}>
                  {t.edit}
                </button>
                <button type="button" className="btn-ghost" onClick={() => void remove(s)}>
                  {t.delete}
                </button>
              </div>
              <pre dir="auto" className="mt-1 whitespace-pre-wrap font-sans text-[12.5px] text-[color:var(--text-secondary)]">
                {excerpt(s.body)}
              </pre>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

interface EditorProps {
  accountId: string;
  editing: Signature | null;
  /** The account has no signature yet: its only one is what new messages carry. */
  first: boolean;
  onDone: () => void;
  onCancel: () => void;
}

function SignatureEditor({ accountId, editing, first, onDone, onCancel }: EditorProps) {
  const t = useTexts().accounts.signatures;
  const [name, setName] = useState(editing?.name ?? "");
  const [body, setBody] = useState(editing?.body ?? "");
  const [isDefault, setIsDefault] = useState(editing?.isDefault ?? first);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    if (!name.trim() || !body.trim()) {
      setError(t.required);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await api.saveSignature({
        id: editing?.id ?? "",
        accountId,
        name: name.trim(),
        body,
        isDefault,
        createdAt: editing?.createdAt ?? 0,
      });
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
      return;
    }
    onDone();
  };

  return (
    <section aria-labelledby="acc-sig-editor" className="flex flex-col gap-2">
      <h3 id="acc-sig-editor" className="text-[14px] font-bold">
        {editing ? t.editTitle : t.newTitle}
      </h3>
      <label className="flex flex-col gap-1 text-[12.5px]">
        {t.name}
        <input className="input" autoFocus dir="auto" placeholder={t.namePlaceholder} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-[12.5px]">
        {t.content}
        <textarea className="input min-h-[220px] font-mono" dir="auto" placeholder={t.contentPlaceholder} value={body} onChange={(e) => setBody(e.target.value)} />
      </label>
      <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.tip("--")}</p>
      <label className="flex items-center gap-2 text-[13px]">
        <input type="checkbox" checked={isDefault} onChange={(e) => setIsDefault(e.target.checked)} />
        {t.useByDefault}
      </label>
      {error && (
        <p role="alert" dir="auto" className="text-[12.5px] text-rose-700 dark:text-rose-300">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className="btn-ghost" onClick={onCancel}>
          {t.cancel}
        </button>
        <button type="button" className="btn-primary" disabled={saving} onClick={() => void save()}>
          {t.save}
        </button>
      </div>
    </section>
  );
}
