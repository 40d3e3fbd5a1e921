// The state of the maker's service in the account tab: reachable or not, its
// version, an error code in words, and this week's and today's usage.
import { Check, Loader2, RefreshCw, X } from "lucide-react";
import { useTexts } from "../../i18n/texts";
import { localeTag } from "../../i18n/languages";
import { currentLocale } from "../../i18n/store";
import { ErrorText } from "../Controls";
import { Card } from "../Group";
import { useServiceSettings, type UsageCounter } from "./serviceSettings";

type ServiceTexts = ReturnType<typeof useTexts>["accounts"]["service"];

/** The words for the status's `error`: a code the card knows, or the generic text for
 *  another code (such as "not_found" or "http_502"). The back end's own sentences
 *  (unreachable, unreadable reply) end in the HTTP library's English description: none,
 *  the reachable or unreachable line above says it in the interface's language. */
export function serviceErrorText(error: string, t: ServiceTexts): string | null {
  if (Object.hasOwn(t.errors, error)) return t.errors[error];
  return /^[a-z][a-z0-9_]*$/.test(error) ? t.failed(error) : null;
}

export function usageFraction(c: UsageCounter): number {
  if (c.limit <= 0) return 0;
  return Math.min(1, c.used / c.limit);
}

function Counter({ label, counter }: { label: string; counter: UsageCounter }) {
  const t = useTexts().accounts.service;
  const f = usageFraction(counter);
  const high = f >= 0.8;
  const when = new Date(counter.resetAt * 1000).toLocaleString(localeTag(currentLocale()), {
    weekday: "short",
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
  return (
    <div className="flex flex-col gap-1 text-[12.5px]">
      <div className="flex justify-between">
        <span>{label}</span>
        <span className={high ? "font-bold text-amber-700 dark:text-amber-300" : ""}>
          {counter.unlimited ? t.unlimited : t.usage(counter.used, counter.limit)}
        </span>
      </div>
      {!counter.unlimited && (
        <div className="h-1.5 overflow-hidden rounded-full bg-[color:var(--bg-surface-alt)]">
          <div className={`h-full rounded-full ${high ? "bg-amber-500" : "bg-[color:var(--accent)]"}`} style={{ width: `${Math.round(f * 100)}%` }} />
        </div>
      )}
      <span className="text-[11.5px] text-[color:var(--text-tertiary)]">{t.resetAt(when)}</span>
    </div>
  );
}

export function ServiceStatus() {
  const t = useTexts().accounts.service;
  const { status, error, loading, load } = useServiceSettings();
  const good = status?.reachable && !status.error;
  const errorWords = status?.error ? serviceErrorText(status.error, t) : null;
  return (
    <Card className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h5 className="text-[13px] font-semibold">{t.title}</h5>
        <button type="button" className="btn-ghost" aria-label={t.refresh} onClick={() => void load()}>
          {loading ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <RefreshCw size={14} aria-hidden />}
        </button>
      </div>
      {error && <div className="rounded-lg border border-rose-200 bg-rose-50 p-2 dark:border-rose-900/40 dark:bg-rose-900/30"><ErrorText>{error}</ErrorText></div>}
      {status && (
        <>
          <p className="flex items-center gap-2 text-[13px]">
            {good ? <Check size={14} className="text-emerald-600" aria-hidden /> : <X size={14} className="text-rose-600" aria-hidden />}
            {status.reachable ? t.reachable(status.version) : t.unreachable}
          </p>
          {errorWords && <p className="text-[12.5px] text-rose-700 dark:text-rose-300">{errorWords}</p>}
          {status.usage && (
            <>
              <Counter label={t.images} counter={status.usage.images} />
              <Counter label={t.linkResolves} counter={status.usage.linkResolves} />
            </>
          )}
        </>
      )}
    </Card>
  );
}
