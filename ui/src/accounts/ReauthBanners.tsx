// The account problems above the message list: credentials to enter again, refusals by the
// server (a changed certificate among them), and servers out of reach for now.
import { useState } from "react";
import { useTexts } from "../i18n/texts";
import { useAccountStore, type Account, type RefusedServer } from "../stores/accounts";
import { OAuthReauthDialog } from "./OAuthReauthDialog";
import { PasswordReauthDialog } from "./PasswordReauthDialog";
import { providerName } from "./providerName";

export interface ReauthGroups {
  needsSignIn: Account[];
  unreachable: Account[];
  refusals: { account: Account; refusal: RefusedServer }[];
}

export function reauthGroups(s: { accounts: Account[]; needsReauth: string[]; unreachable: string[]; refused: RefusedServer[] }): ReauthGroups {
  const byId = new Map(s.accounts.map((a) => [a.id, a]));
  const pick = (ids: string[]) => ids.map((id) => byId.get(id)).filter((a): a is Account => Boolean(a));
  const refusedIds = new Set(s.refused.map((r) => r.id));
  return {
    needsSignIn: pick(s.needsReauth),
    unreachable: pick(s.unreachable.filter((id) => !s.needsReauth.includes(id) && !refusedIds.has(id))),
    refusals: s.refused
      .filter((r) => !s.needsReauth.includes(r.id) && byId.has(r.id))
      .map((refusal) => ({ account: byId.get(refusal.id)!, refusal })),
  };
}

const isOAuth = (a: Account) => a.authMethod === "oauth";

type Target = { id: string; dialog: "password" | "oauth"; appPassword: boolean; certificate: boolean } | null;

export function ReauthBanners() {
  const t = useTexts().accounts.reauth;
  const accounts = useAccountStore((s) => s.accounts);
  const needsReauth = useAccountStore((s) => s.needsReauth);
  const unreachable = useAccountStore((s) => s.unreachable);
  const refused = useAccountStore((s) => s.refused);
  const groups = reauthGroups({ accounts, needsReauth, unreachable, refused });
  const [target, setTarget] = useState<Target>(null);

  const open = (a: Account, certificate: boolean) =>
    setTarget({ id: a.id, dialog: isOAuth(a) ? "oauth" : "password", appPassword: false, certificate });
  const account = target ? accounts.find((a) => a.id === target.id) : undefined;
  const any = groups.needsSignIn.length + groups.unreachable.length + groups.refusals.length > 0;

  return (
    <>
      {any && (
        <div data-banner="reauth" className="flex flex-col text-[13px]">
          {groups.unreachable.map((a) => (
            <p key={a.id} role="status" dir="auto" className="border-b border-[color:var(--border-subtle)] bg-[color:var(--bg-surface-alt)] px-4 py-2 text-[color:var(--text-secondary)]">
              {t.unreachable(a.email)}
            </p>
          ))}
          {groups.refusals.map(({ account: a, refusal }) => {
            const line = refusal.certificate ? t.certRefused(a.email) : t.serverRefused(a.email, refusal.message);
            return (
              <div key={a.id} data-refusal={a.id} className="flex items-center gap-3 border-b border-rose-200 bg-rose-50 px-4 py-2 text-rose-800 dark:border-rose-900/40 dark:bg-rose-900/30 dark:text-rose-200">
                <p dir="auto" className="min-w-0 flex-1" title={refusal.certificate ? refusal.message : line}>
                  {line}
                </p>
                {refusal.certificate && !isOAuth(a) && (
                  <button type="button" className="btn-soft shrink-0" onClick={() => open(a, true)}>
                    {t.reconnect}
                  </button>
                )}
              </div>
            );
          })}
          {groups.needsSignIn.length > 0 && (
            <div role="alert" className="flex flex-col border-b border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-900/40 dark:bg-amber-900/30 dark:text-amber-100">
              {groups.needsSignIn.map((a) => (
                <div key={a.id} data-needs-sign-in={a.id} className="flex items-center gap-3 px-4 py-2">
                  <p dir="auto" className="min-w-0 flex-1">
                    {isOAuth(a) && a.provider === "google" ? (
                      <>
                        {t.renewBefore}
                        <strong>{a.email}</strong>
                        {t.renewAfter}
                      </>
                    ) : (
                      <>
                        {t.cantConnect(a.email)}
                        {isOAuth(a) ? t.reconnectWithProvider(providerName(a, t.theirProvider)) : t.reconnectForPassword}
                      </>
                    )}
                  </p>
                  <button type="button" className="btn-soft shrink-0" onClick={() => open(a, false)}>
                    {t.reconnect}
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
      {target && account && target.dialog === "password" && (
        <PasswordReauthDialog
          account={target.appPassword ? { ...account, authMethod: "password", provider: null } : account}
          appPassword={target.appPassword}
          offerAllowance={target.certificate}
          onClose={() => setTarget(null)}
        />
      )}
      {target && account && target.dialog === "oauth" && (
        <OAuthReauthDialog
          account={account}
          onClose={() => setTarget(null)}
          onAppPassword={() => setTarget({ ...target, dialog: "password", appPassword: true })}
        />
      )}
    </>
  );
}
