// The updates panel: version and install kind, the check and the install, the
// channel, and on Debian-package installs the maker's APT repository.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import { formatDownloadSize } from "../../i18n/format";
import { useTexts } from "../../i18n/texts";
import { zav } from "../../ipc/plugins";
import { isDesktop } from "../../ipc/shell";
import { AptCommand, aptFailureText } from "../../updates/AptBanner";
import { installAndRestart } from "../../updates/installUpdate";
import { ProgressDisplay } from "../../updates/ProgressDisplay";
import { errorText, type AptStatus, type UpdateOffer, type UpdateProgress, type UpdateStatus } from "../../updates/updateTypes";
import { ErrorText, RadioChoice } from "../Controls";
import { Card } from "../Group";

type Check = { state: "idle" } | { state: "checking" } | { state: "none" } | { state: "offer"; offer: UpdateOffer } | { state: "failed"; text: string };

export function channelLabel(channels: Record<string, string>, name: string): string {
  return channels[name] ?? name;
}

function AptSection({ status, onStatus }: { status: AptStatus; onStatus: (s: AptStatus) => void }) {
  const t = useTexts().updates;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const suiteName = (s: string | null) => (s ? channelLabel(t.channels, s).toLowerCase() : null);
  const enable = async () => {
    setBusy(true);
    setError(null);
    try {
      onStatus((await zav.aptEnable()) as AptStatus);
    } catch (e) {
      setError(aptFailureText(e, t.aptCancelled));
    } finally {
      setBusy(false);
    }
  };
  const button = (label: string, disabled = false) => (
    <button type="button" className="btn-soft self-start" disabled={busy || disabled} onClick={() => void enable()}>
      {busy && <Loader2 size={14} className="animate-spin" aria-hidden />}
      {label}
    </button>
  );
  let body;
  if (status.configured && status.suite && status.configuredSuite && status.suite !== status.configuredSuite) {
    const before = t.aptOtherSuiteBefore(suiteName(status.configuredSuite)!, suiteName(status.suite)!);
    const after = t.aptOtherSuiteAfter;
    body = (
      <>
        <p>{before} <AptCommand /> {after}</p>
        {button(t.aptSwitch(suiteName(status.suite)!))}
      </>
    );
  } else if (status.configured) {
    const before = t.aptConfiguredBefore(suiteName(status.configuredSuite ?? status.suite));
    const after = t.aptConfiguredAfter;
    body = <p>{before} <AptCommand /> {after}</p>;
  } else {
    const before = t.aptNotConfiguredBefore(suiteName(status.suite));
    const after = t.aptNotConfiguredAfter;
    body = (
      <>
        <p>{before} <AptCommand /> {after}</p>
        {button(t.aptAdd, !status.applicable)}
        {!status.applicable && <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.aptNotApplicable}</p>}
      </>
    );
  }
  return (
    <section aria-label={t.aptTitle} className="flex flex-col gap-2 text-[13px] text-[color:var(--text-primary)]">
      <h5 className="font-semibold">{t.aptTitle}</h5>
      {body}
      {error && <ErrorText>{error}</ErrorText>}
    </section>
  );
}

export function UpdatesPanel() {
  const texts = useTexts();
  const t = texts.updates;
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [apt, setApt] = useState<AptStatus | null>(null);
  const [check, setCheck] = useState<Check>({ state: "idle" });
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [channelError, setChannelError] = useState<string | null>(null);

  const askApt = () => {
    if (!isDesktop()) return;
    zav.aptStatus().then((s) => setApt(s as AptStatus), () => setApt(null));
  };
  useEffect(() => {
    zav.status().then((s) => setStatus(s as UpdateStatus), (e) => setStatusError(errorText(e)));
    askApt();
  }, []);

  const runCheck = async () => {
    setCheck({ state: "checking" });
    try {
      const offer = (await zav.check()) as UpdateOffer | null;
      setCheck(offer ? { state: "offer", offer } : { state: "none" });
    } catch (e) {
      setCheck({ state: "failed", text: errorText(e) });
    }
  };
  const install = () => {
    setInstallError(null);
    setProgress(null);
    setInstalling(true);
    void installAndRestart({
      onProgress: setProgress,
      onFailure: (text) => {
        setInstalling(false);
        setInstallError(text);
      },
    });
  };
  const chooseChannel = async (channel: string) => {
    setChannelError(null);
    try {
      setStatus((await zav.setChannel(channel)) as UpdateStatus);
      askApt();
      setCheck({ state: "idle" });
      await runCheck();
    } catch (e) {
      setChannelError(errorText(e));
    }
  };

  if (statusError) return <Card><ErrorText>{statusError}</ErrorText></Card>;
  if (!status)
    return (
      <Card>
        <Loader2 size={16} className="animate-spin" aria-label={t.version} />
      </Card>
    );
  const kind = (t.installs as Record<string, string>)[status.install] ?? status.install;
  const offer = check.state === "offer" ? check.offer : null;
  return (
    <Card className="flex flex-col gap-4" >
      <section aria-label={t.version} className="flex flex-col gap-2 text-[13px] text-[color:var(--text-primary)]">
        <h5 className="font-semibold">{t.version}</h5>
        <p data-update-version="">
          Corvane <strong>{status.version}</strong> ({kind})
        </p>
        <button type="button" className="btn-soft self-start" disabled={check.state === "checking" || installing} onClick={() => void runCheck()}>
          {check.state === "checking" && <Loader2 size={14} className="animate-spin" aria-hidden />}
          {t.checkNow}
        </button>
        {check.state === "none" && <p role="status">{t.upToDate}</p>}
        {check.state === "failed" && <ErrorText>{check.text}</ErrorText>}
        {installing ? (
          <ProgressDisplay progress={progress} />
        ) : (
          offer && (
            <div data-update-offer="" className="flex flex-col gap-2 rounded-lg border border-emerald-200 bg-emerald-50 p-3 text-emerald-900 dark:border-emerald-900/40 dark:bg-emerald-900/30 dark:text-emerald-100">
              <p>
                {offer.alreadyInstalled ? (
                  <>
                    {t.alreadyInstalledBefore} <strong>{offer.version}</strong> {t.alreadyInstalledAfter}
                  </>
                ) : (
                  <>
                    {t.availableBefore} <strong>{offer.version}</strong> {t.availableAfter}
                    {offer.downloadSize !== null && offer.downloadSize !== undefined && t.downloadSize(formatDownloadSize(offer.downloadSize), offer.delta)}.
                  </>
                )}
              </p>
              {offer.notes && <p className="whitespace-pre-line text-[12.5px]">{offer.notes}</p>}
              <button type="button" className="btn-primary self-start" onClick={install}>
                {offer.alreadyInstalled ? t.restart : t.installRestart}
              </button>
            </div>
          )
        )}
        {installError && <ErrorText>{installError}</ErrorText>}
      </section>
      <section className="flex flex-col gap-2">
        <RadioChoice
          name="update-channel"
          legend={t.channel}
          value={status.channel}
          disabled={installing}
          options={status.channels.map((c) => ({ value: c, label: channelLabel(t.channels, c), help: t.channelHelp[c] }))}
          onChange={(c) => void chooseChannel(c)}
        />
        {channelError && <ErrorText>{channelError}</ErrorText>}
        <p className="text-[12px] text-[color:var(--text-tertiary)]">{t.noDowngrade}</p>
      </section>
      {status.install === "deb" && apt && <AptSection status={apt} onStatus={setApt} />}
    </Card>
  );
}
