// The address book: re-reading the history, the contact servers, and the list itself.
import { useCallback, useEffect, useMemo, useState } from "react";
import { EyeOff } from "lucide-react";
import { api } from "../../ipc/api";
import { errorText } from "../../ipc/failures";
import { isAndroid } from "../../ipc/shell";
import { useTexts } from "../../i18n/texts";
import { toast } from "../../stores/toasts";
import { Spinner } from "../../accounts/Spinner";
import { Card } from "../Group";
import type { Busy } from "./busy";
import { CardDavCard, type CardDavSource } from "./CardDavCard";
import { foldContacts, searchContacts, type Contact } from "./contactSearch";

export function ContactsTab() {
  const t = useTexts().contacts;
  const [contacts, setContacts] = useState<Contact[] | null>(null);
  const [sources, setSources] = useState<CardDavSource[]>([]);
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState<Busy>(null);

  const reload = useCallback(async () => {
    try {
      const [all, srcs] = await Promise.all([api.contactsAll(), api.carddavSources()]);
      setContacts((all ?? []) as Contact[]);
      setSources((srcs ?? []) as CardDavSource[]);
    } catch (e) {
      setContacts([]);
      toast(errorText(e), { tone: "error" });
    }
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  /** One action at a time; both lists are read again afterwards. */
  const run = async (name: string, work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(name);
    try {
      await work();
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    }
    setBusy(null);
    await reload();
  };

  const book = useMemo(() => foldContacts(contacts ?? []), [contacts]);
  const result = useMemo(() => searchContacts(book, query), [book, query]);
  const labelOf = (b: string) => (b === "phone" ? t.phone : b.startsWith("carddav:") ? (sources.find((s) => `carddav:${s.id}` === b)?.label ?? "CardDAV") : b);

  const hide = async (c: Contact) => {
    const who = c.name?.trim() || c.email;
    try {
      await api.contactsHide(c.email);
      setContacts((list) => (list ?? []).filter((x) => x.email !== c.email));
      toast(t.hidden(who));
    } catch (e) {
      toast(errorText(e), { tone: "error" });
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-2 text-[13px]">
        <p className="text-[13.5px] font-semibold">{t.bookTitle}</p>
        <p className="text-[12.5px] text-[color:var(--text-secondary)]">{t.bookHelp}</p>
        <div className="flex gap-2">
          <button
            type="button"
            className="btn-soft"
            disabled={busy !== null}
            onClick={() => void run("refresh", async () => toast(t.known(Number((await api.contactsRefresh()) ?? 0))))}
          >
            {busy === "refresh" && <Spinner />}
            {t.refresh}
          </button>
          {isAndroid() && (
            <button
              type="button"
              className="btn-soft"
              disabled={busy !== null}
              onClick={() => void run("phone", async () => toast(t.phoneImported(Number((await api.contactsImportPhone()) ?? 0))))}
            >
              {busy === "phone" && <Spinner />}
              {t.importPhone}
            </button>
          )}
        </div>
      </Card>
      <CardDavCard sources={sources} busy={busy} run={run} />
      <Card className="flex flex-col gap-2 text-[13px]">
        <p className="text-[13.5px] font-semibold">
          {t.listTitle}
          {contacts && ` (${contacts.length})`}
        </p>
        <input className="input" type="search" aria-label={t.search} placeholder={t.search} value={query} onChange={(e) => setQuery(e.target.value)} />
        {!contacts ? (
          <p>{t.loading}</p>
        ) : result.rows.length === 0 ? (
          <p className="text-[color:var(--text-secondary)]">{query.trim() ? t.noMatch : t.empty}</p>
        ) : (
          <ul data-contacts="" className="flex flex-col">
            {result.rows.map((c) => {
              const name = c.name?.trim();
              const parts = [c.sent ? t.sent(c.sent) : "", c.received ? t.received(c.received) : "", ...(c.books ?? []).map(labelOf)].filter(Boolean);
              return (
                <li key={c.email} className="flex items-center gap-2 border-b border-[color:var(--border-subtle)] py-1.5">
                  <span aria-hidden className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-[color:var(--bg-surface-alt)] text-[12px] font-bold">
                    {(Array.from(name || c.email)[0] ?? "?").toUpperCase()}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span dir="auto" className="block truncate font-medium">
                      {name || c.email}
                    </span>
                    <span className="block truncate text-[12px] text-[color:var(--text-secondary)]">
                      {[name ? c.email : "", ...parts].filter(Boolean).join(" · ")}
                    </span>
                  </span>
                  <button type="button" className="btn-ghost" aria-label={t.hide(name || c.email)} onClick={() => void hide(c)}>
                    <EyeOff size={14} aria-hidden />
                  </button>
                </li>
              );
            })}
            {result.more > 0 && <li className="py-1.5 text-[color:var(--text-secondary)]">{t.more(result.more)}</li>}
          </ul>
        )}
      </Card>
    </div>
  );
}
