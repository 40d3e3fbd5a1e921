// The privacy tab: remote images, links, blocked senders and crash reports.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { crashReportHost, setCrashConsent } from "../../crash/reporter";
import { useTexts } from "../../i18n/texts";
import { api } from "../../ipc/api";
import { useAccountStore } from "../../stores/accounts";
import { useAvatarStore } from "../../stores/avatars";
import { useLinkRulesStore } from "../../stores/linkRules";
import { usePrefsStore } from "../../stores/prefs";
import type { LinkResolve, RemoteImagesMode } from "../../stores/prefsModel";
import { blockedSenderEntry } from "../../stores/prefsModel";
import { CheckRow, ErrorText, RadioChoice } from "../Controls";
import { Card, SettingsGroup } from "../Group";

function RemoteImagesGroup() {
  const t = useTexts();
  const s = t.settings.images;
  const mode = usePrefsStore((p) => p.remoteImagesMode);
  const always = usePrefsStore((p) => p.alwaysShowRemoteImages);
  const trusted = usePrefsStore((p) => p.trustedDomains);
  const avatars = useAvatarStore((a) => a.enabled);
  const google = useAccountStore((a) => a.accounts.some((x) => x.authMethod === "oauth" && x.provider === "google"));
  const [entry, setEntry] = useState("");
  const add = () => {
    if (!entry.trim()) return;
    usePrefsStore.getState().trustDomain(entry);
    setEntry("");
  };
  const modes: RemoteImagesMode[] = ["proxy", "direct", "never"];
  return (
    <SettingsGroup title={t.settings.groups.remoteImages}>
      {google && (
        <Card>
          <h5 className="mb-1 text-[13px] font-semibold">{s.gmailTitle}</h5>
          <p className="text-[12.5px] text-[color:var(--text-secondary)]">{s.gmailHelp}</p>
        </Card>
      )}
      <Card>
        <RadioChoice
          name="remote-images"
          legend={s.loadingTitle}
          value={mode}
          options={modes.map((m) => ({ value: m, label: s.modes[m].label, help: s.modes[m].help }))}
          onChange={(m) => usePrefsStore.getState().setRemoteImagesMode(m)}
        />
      </Card>
      <Card className="flex flex-col gap-3">
        <h5 className="text-[13px] font-semibold">{s.privacyTitle}</h5>
        <CheckRow label={s.alwaysShow} hint={s.alwaysShowHelp} checked={always} onChange={(v) => usePrefsStore.getState().setAlwaysShowRemoteImages(v)} />
        <CheckRow label={s.avatars} hint={s.avatarsHelp} checked={avatars} onChange={(v) => void useAvatarStore.getState().setEnabled(v)} />
      </Card>
      <Card className="flex flex-col gap-2">
        <h5 className="text-[13px] font-semibold">{s.trustedTitle}</h5>
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            add();
          }}
        >
          <input className="input" aria-label={s.trustedLabel} placeholder={s.trustedPlaceholder} value={entry} onChange={(e) => setEntry(e.target.value)} />
          <button type="submit" className="btn-soft">{s.add}</button>
        </form>
        {trusted.length === 0 ? (
          <p className="text-[12.5px] text-[color:var(--text-tertiary)]">{s.trustedEmpty}</p>
        ) : (
          <ul className="flex flex-col gap-1" aria-label={s.trustedTitle}>
            {trusted.map((d) => (
              <li key={d} className="flex items-center justify-between text-[13px]">
                <span>@{d}</span>
                <button type="button" className="btn-ghost" title={s.remove} aria-label={s.removeLabel(d)} onClick={() => usePrefsStore.getState().untrustDomain(d)}>
                  <X size={14} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
    </SettingsGroup>
  );
}

function LinksGroup() {
  const t = useTexts();
  const s = t.settings.links;
  const cleaning = usePrefsStore((p) => p.linkCleaning);
  const confirm = usePrefsStore((p) => p.linkConfirm);
  const resolve = usePrefsStore((p) => p.linkResolve);
  const source = useLinkRulesStore((r) => r.source);
  const providers = useLinkRulesStore((r) => Object.keys(r.rules.providers ?? {}).length);
  useEffect(() => {
    void useLinkRulesStore.getState().ensureLoaded();
  }, []);
  const choices: LinkResolve[] = ["ask", "always", "never"];
  return (
    <SettingsGroup title={t.settings.groups.links}>
      <Card className="flex flex-col gap-3">
        <h5 className="text-[13px] font-semibold">{s.cleaning}</h5>
        <CheckRow label={s.stripTrackers} hint={s.stripTrackersHelp} checked={cleaning} onChange={(v) => usePrefsStore.getState().setLinkCleaning(v)} />
        <CheckRow label={s.confirm} hint={s.confirmHelp} checked={confirm} onChange={(v) => usePrefsStore.getState().setLinkConfirm(v)} />
        <p className="text-[12px] text-[color:var(--text-tertiary)]">{source === "server" ? s.rulesServer(providers) : s.rulesBuiltin}</p>
      </Card>
      <Card className="flex flex-col gap-2">
        <RadioChoice name="link-resolve" legend={s.opaqueTitle} value={resolve} options={choices.map((c) => ({ value: c, label: s.resolve[c] }))} onChange={(v) => usePrefsStore.getState().setLinkResolve(v)} />
        <p className="text-[12px] text-[color:var(--text-tertiary)]">{s.opaqueHelp}</p>
      </Card>
    </SettingsGroup>
  );
}

function BlockedSendersGroup() {
  const t = useTexts();
  const s = t.settings.blocked;
  const blocked = usePrefsStore((p) => p.blockedSenders);
  const [entry, setEntry] = useState("");
  const [invalid, setInvalid] = useState(false);
  const block = () => {
    if (!blockedSenderEntry(entry)) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    usePrefsStore.getState().blockSender(entry);
    setEntry("");
    void api.sweepBlocked(usePrefsStore.getState().blockedSenders).catch(() => undefined);
  };
  return (
    <SettingsGroup title={t.settings.groups.blocked}>
      <Card className="flex flex-col gap-2">
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            block();
          }}
        >
          <input className="input" aria-label={s.label} placeholder={s.placeholder} value={entry} onChange={(e) => setEntry(e.target.value)} />
          <button type="submit" className="btn-soft">{s.block}</button>
        </form>
        {invalid && <ErrorText>{s.invalid}</ErrorText>}
        {blocked.length === 0 ? (
          <p className="text-[12.5px] text-[color:var(--text-tertiary)]">{s.empty}</p>
        ) : (
          <ul className="flex flex-col gap-1" aria-label={t.settings.groups.blocked}>
            {blocked.map((e) => (
              <li key={e} className="flex items-center justify-between text-[13px]">
                <span>{e.startsWith("@") ? s.wholeDomain(e.slice(1)) : e}</span>
                <button type="button" className="btn-ghost" title={s.unblock} aria-label={s.unblockLabel(e)} onClick={() => usePrefsStore.getState().unblockSender(e)}>
                  <X size={14} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
    </SettingsGroup>
  );
}

function CrashReportsGroup() {
  const t = useTexts().diagnostics;
  const [on, setOn] = useState(false);
  useEffect(() => {
    api.getDiagnostics().then(
      (v) => setOn(v === true),
      () => setOn(false),
    );
  }, []);
  const change = async (value: boolean) => {
    setOn(value);
    try {
      await api.setDiagnostics(value);
      setCrashConsent(value);
    } catch {
      setOn(!value);
    }
  };
  return (
    <SettingsGroup title={t.title}>
      <Card>
        <CheckRow label={t.label} hint={t.hint(crashReportHost())} checked={on} onChange={(v) => void change(v)} />
      </Card>
    </SettingsGroup>
  );
}

export function PrivacyTab() {
  return (
    <div>
      <RemoteImagesGroup />
      <LinksGroup />
      <BlockedSendersGroup />
      <CrashReportsGroup />
    </div>
  );
}
