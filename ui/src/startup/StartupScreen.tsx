import { useTexts } from "../i18n/texts";
import { AppIcon } from "../app/AppIcon";
import { migrationPercent, type StartupStatus } from "./poll";

export function StartupScreen({ status }: { status: StartupStatus }) {
  const t = useTexts().startup;
  const percent = migrationPercent(status);
  let label = t.preparing;
  if (percent !== null) label = t.updating(percent);
  else if (status.phase === "finishing") label = t.finishing;
  else if (status.phase === "busy") label = t.busy;

  return (
    <div className="flex h-full flex-col items-center justify-center gap-5 bg-canvas px-6 text-center">
      <AppIcon size={56} />
      {status.error ? (
        <div role="alert" className="max-w-md space-y-2">
          <p className="text-[17px] font-extrabold text-[color:var(--text-primary)]">{t.failed}</p>
          <p className="text-[13px] text-[color:var(--text-secondary)]">
            {status.keyError ? t.keyringHint : t.failedHint}
          </p>
          <p className="break-words text-[12px] text-[color:var(--text-tertiary)]">{status.error}</p>
        </div>
      ) : (
        <div role="status" aria-live="polite" className="w-72 max-w-full space-y-3">
          <p className="text-[13px] font-semibold text-[color:var(--text-primary)]">{label}</p>
          <div className="h-1.5 overflow-hidden rounded-full bg-surface-alt">
            {percent !== null ? (
              <div
                className="h-full rounded-full bg-[color:var(--accent)] transition-[width] duration-300"
                style={{ width: `${percent}%` }}
              />
            ) : (
              <div className="startup-indeterminate h-full w-1/3 rounded-full bg-[color:var(--accent)]" />
            )}
          </div>
          {percent !== null && <p className="text-[12.5px] text-[color:var(--text-tertiary)]">{t.updatingHint}</p>}
        </div>
      )}
    </div>
  );
}
