// Read-only contact servers: added with an account's password or another one.
import { useState } from "react";
import { Trash2 } from "lucide-react";
import { api } from "../../ipc/api";
import { useTexts } from "../../i18n/texts";
import { localeTag } from "../../i18n/languages";
import { useLanguageStore } from "../../i18n/store";
import { useAccountStore } from "../../stores/accounts";
import { toast } from "../../stores/toasts";
import { Spinner } from "../../accounts/Spinner";
import { Card } from "../Group";
import type { Busy } from "./busy";

export interface CardDavSource {
  id: string;
  label: string;
  username: string;
  lastCount?: number | null;
  lastSync?: number | null;
  lastError?: string | null;
}

interface Props {
  sources: CardDavSource[];
  busy: Busy;
  run: (name: string, work: () => Promise<unknown>) => Promise<void>;
}

export interface ServerForm {
  accountId: string;
  url: string;
  username: string;
  password: string;
}

/** Choosing an account fills the username and server only where they are still empty. */
export function chooseAccount(form: ServerForm, accountId: string, email: string | undefined): ServerForm {
  const next = { ...form, accountId };
  if (!accountId || !email) return next;
  if (!next.username.trim()) next.username = email;
  if (!next.url.trim()) next.url = email.slice(email.lastIndexOf("@") + 1);
  return next;
}

const EMPTY: ServerForm = { accountId: "", url: "", username: "", password: "" };

export function CardDavCard({ sources, busy, run }: Props) {
  const t = useTexts().contacts;
  const locale = useLanguageStore((s) => s.locale);
  const accounts = useAccountStore((s) => s.accounts);
  const passwordAccounts = accounts.filter((a) => a.authMethod !== "oauth");
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<ServerForm>(EMPTY);
  const when = (s: number | null | undefined) =>
    s ? new Date(s * 1000).toLocaleString(localeTag(locale), { dateStyle: "short", timeStyle: "short" }) : t.never;

  const submit = () =>
    run("add", async () => {
      const src = (await api.carddavAdd(form.url.trim(), form.username.trim(), form.accountId ? null : form.password, form.accountId || null)) as CardDavSource;
      setOpen(false);
      setForm(EMPTY);
      toast(src.lastError ? t.addedButFailed(src.lastError) : t.imported(src.label, src.lastCount ?? 0));
    });

  return (
    <Card className="flex flex-col gap-2 text-[13px]">
      <p className="text-[13.5px] font-semibold">{t.serversTitle}</p>
      <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.serversHelp}</p>
      {sources.length > 0 && (
        <button
          type="button"
          className="btn-soft self-start"
          disabled={busy !== null}
          onClick={() =>
            void run("sync", async () => {
              const after = ((await api.carddavSync()) ?? []) as CardDavSource[];
              const failed = after.filter((s) => s.lastError).map((s) => s.label);
              toast(failed.length ? t.syncedExcept(failed.join(", ")) : t.synced);
            })
          }
        >
          {busy === "sync" && <Spinner />}
          {t.sync}
        </button>
      )}
      <ul className="flex flex-col gap-1.5">
        {sources.map((s) => (
          <li key={s.id} data-source={s.id} className="flex items-center gap-2">
            <span className="min-w-0 flex-1">
              <span dir="auto" className="block font-medium">
                {s.label}
              </span>
              <span className="block text-[12px] text-[color:var(--text-secondary)]">
                {s.username} · {s.lastError ? <span className="text-rose-700 dark:text-rose-300">{s.lastError}</span> : t.sourceStatus(s.lastCount ?? 0, when(s.lastSync))}
              </span>
            </span>
            <button
              type="button"
              className="btn-ghost"
              aria-label={t.removeSource(s.label)}
              disabled={busy !== null}
              onClick={() =>
                void run(`remove:${s.id}`, async () => {
                  await api.carddavRemove(s.id);
                  toast(t.sourceRemoved(s.label));
                })
              }
            >
              {busy === `remove:${s.id}` ? <Spinner /> : <Trash2 size={14} aria-hidden />}
            </button>
          </li>
        ))}
      </ul>
      {!open ? (
        <button type="button" className="btn-soft self-start" onClick={() => setOpen(true)}>
          {t.addServer}
        </button>
      ) : (
        <form
          aria-label={t.addServerForm}
          className="flex flex-col gap-2 rounded-lg border border-[color:var(--border-subtle)] p-3"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          {passwordAccounts.length > 0 && (
            <label className="flex flex-col gap-1">
              {t.passwordChoice}
              <select className="input" value={form.accountId} onChange={(e) => setForm(chooseAccount(form, e.target.value, accounts.find((a) => a.id === e.target.value)?.email))}>
                <option value="">{t.anotherPassword}</option>
                {passwordAccounts.map((a) => (
                  <option key={a.id} value={a.id}>
                    {t.accountPassword(a.email)}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label className="flex flex-col gap-1">
            {t.serverAddress}
            <input className="input" required autoCapitalize="off" spellCheck={false} placeholder={t.serverPlaceholder} value={form.url} onChange={(e) => setForm({ ...form, url: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            {t.username}
            <input className="input" required autoCapitalize="off" spellCheck={false} placeholder={t.usernamePlaceholder} value={form.username} onChange={(e) => setForm({ ...form, username: e.target.value })} />
          </label>
          {!form.accountId && (
            <div className="flex flex-col gap-1">
              <label className="flex flex-col gap-1">
                {t.password}
                <input className="input" type="password" required autoComplete="off" value={form.password} onChange={(e) => setForm({ ...form, password: e.target.value })} />
              </label>
              <span className="text-[12px] text-[color:var(--text-tertiary)]">{t.keychain}</span>
            </div>
          )}
          <div className="flex justify-end gap-2">
            <button type="button" className="btn-ghost" onClick={() => setOpen(false)}>
              {t.cancel}
            </button>
            <button type="submit" className="btn-primary" disabled={busy !== null}>
              {busy === "add" && <Spinner />}
              {t.addAndImport}
            </button>
          </div>
        </form>
      )}
    </Card>
  );
}
