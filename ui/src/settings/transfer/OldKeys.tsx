// The keys kept after a replacement, one row per key (its copies under several
// addresses together): sent to another device to open old transfers there, or
// erased from this one.
import { useState } from "react";
import { format } from "date-fns";
import { Loader2, Send, Trash2 } from "lucide-react";
import { errorText } from "../../ipc/failures";
import { dateLocale } from "../../i18n/format";
import { useTexts } from "../../i18n/texts";
import { confirm } from "../../lib/confirm";
import { fingerprintShort, useServiceAccountStore, type AccountView, type VltrIdentityView } from "../../stores/serviceAccount";
import { KeyReceiveFlow } from "./KeyReceiveFlow";
import { KeySendForm } from "./KeySendForm";

export interface OldKeyGroup {
  keyFingerprint: string;
  identities: VltrIdentityView[];
  retiredAt: string | null;
}

export function oldKeyGroups(legacy: VltrIdentityView[], account: AccountView | null): OldKeyGroup[] {
  const groups: OldKeyGroup[] = [];
  for (const identity of legacy) {
    const group = groups.find((g) => g.keyFingerprint === identity.keyFingerprint);
    if (group) group.identities.push(identity);
    else groups.push({ keyFingerprint: identity.keyFingerprint, identities: [identity], retiredAt: null });
  }
  for (const g of groups) {
    const previous = account?.previousKeys.find((k) => k.ed25519 === g.identities[0].bundle.signing.ed25519);
    g.retiredAt = previous?.retiredAt ?? null;
  }
  return groups;
}

export function OldKeys() {
  const texts = useTexts();
  const t = texts.transfer;
  const accountKey = useServiceAccountStore((s) => s.accountKey);
  const account = useServiceAccountStore((s) => s.account);
  const [sending, setSending] = useState<string | null>(null);
  const [erasing, setErasing] = useState<string | null>(null);
  const [receiving, setReceiving] = useState(false);
  const groups = oldKeyGroups(accountKey?.legacy ?? [], account);
  const onDevice = accountKey?.onDevice ?? false;
  if (groups.length === 0 && !(onDevice && (account?.previousKeys.length ?? 0) > 0)) return null;

  const erase = async (g: OldKeyGroup) => {
    if (!(await confirm(t.oldKey.deleteConfirm, { title: t.oldKey.deleteTitle, kind: "warning" }))) return;
    setErasing(g.keyFingerprint);
    try {
      for (const identity of g.identities) await useServiceAccountStore.getState().remove(identity.fingerprint);
    } catch (e) {
      await confirm(errorText(e), { title: t.oldKey.deleteFailed, kind: "error" });
    } finally {
      setErasing(null);
      await useServiceAccountStore.getState().loadAccountKey();
    }
  };

  return (
    <details open={receiving || undefined} className="rounded-xl border border-[color:var(--border-subtle)] p-4 text-[13px]">
      <summary className="cursor-pointer font-semibold">{t.key.oldKeys(groups.length)}</summary>
      <p className="mt-1 text-[12.5px] text-[color:var(--text-secondary)]">{t.key.oldKeysHint}</p>
      <ul className="mt-2 flex flex-col gap-2">
        {groups.map((g) => (
          <li key={g.keyFingerprint} data-old-key className="rounded-lg border border-[color:var(--border-subtle)] p-2">
            <div className="flex items-center gap-2">
              <div className="min-w-0 flex-1">
                <p className="font-mono">{fingerprintShort(g.keyFingerprint)}</p>
                <p className="text-[12px] text-[color:var(--text-secondary)]">
                  {g.retiredAt ? t.oldKey.retiredOn(format(new Date(g.retiredAt), "P", { locale: dateLocale() })) : t.oldKey.legacy}
                  {" · "}
                  {g.identities.length === 1 ? g.identities[0].email : t.oldKey.addresses(g.identities.length)}
                </p>
              </div>
              {g.retiredAt && (
                <button
                  type="button"
                  className="btn-ghost"
                  title={t.oldKey.sendTitle}
                  aria-label={t.oldKey.sendTitle}
                  onClick={() => setSending(sending === g.keyFingerprint ? null : g.keyFingerprint)}
                >
                  <Send size={15} aria-hidden />
                </button>
              )}
              <button
                type="button"
                className="btn-ghost"
                title={t.oldKey.deleteHere}
                aria-label={t.oldKey.deleteHere}
                disabled={erasing !== null}
                onClick={() => void erase(g)}
              >
                {erasing === g.keyFingerprint ? <Loader2 size={15} className="animate-spin" aria-hidden /> : <Trash2 size={15} aria-hidden />}
              </button>
            </div>
            {sending === g.keyFingerprint && (
              <KeySendForm fingerprint={g.identities[0].fingerprint} title={t.oldKey.sendHeading} onClose={() => setSending(null)} />
            )}
          </li>
        ))}
      </ul>
      {onDevice &&
        (receiving ? (
          <KeyReceiveFlow
            onDone={() => {
              setReceiving(false);
              void useServiceAccountStore.getState().loadAccount();
            }}
            onCancel={() => setReceiving(false)}
          />
        ) : (
          <button type="button" className="mt-2 text-[color:var(--accent)] underline" onClick={() => setReceiving(true)}>
            {t.key.receiveOld}
          </button>
        ))}
    </details>
  );
}
