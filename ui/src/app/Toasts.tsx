import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { useTexts } from "../i18n/texts";
import { useToastStore, type Toast } from "../stores/toasts";

export function Toasts() {
  const toasts = useToastStore((s) => s.toasts);
  return (
    <div
      aria-live="polite"
      data-a11y-keep=""
      // Wide, the notices keep to the reader's column, right-aligned: centred, they covered the
      // dates of the list's bottom rows (the side navigation and the list are 272 px and 360 or 400 px).
      className="pointer-events-none fixed inset-x-0 bottom-[calc(1.5rem+var(--safe-bottom))] z-70 flex flex-col-reverse items-center gap-2 px-4 narrow:bottom-[calc(5rem+var(--safe-bottom))] lg:items-end lg:pl-[656px] lg:pr-6 xl:pl-[696px]"
    >
      {[...toasts].reverse().map((t) => (
        <ToastItem key={t.id} toast={t} />
      ))}
    </div>
  );
}

function Countdown({ toast }: { toast: Toast }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 200);
    return () => clearInterval(timer);
  }, []);
  const left = Math.max(0, Math.ceil((toast.durationMs - (now - toast.startedAt)) / 1000));
  return <span className="tabular-nums text-white/70">{left} s</span>;
}

function ToastItem({ toast }: { toast: Toast }) {
  const t = useTexts().layout;
  const { dismiss, hold, release } = useToastStore.getState();
  return (
    <div
      role={toast.tone === "error" ? "alert" : undefined}
      onMouseEnter={() => hold(toast.id)}
      onMouseLeave={() => release(toast.id)}
      onFocus={() => hold(toast.id)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) release(toast.id);
      }}
      className={`toast-in pointer-events-auto relative flex max-w-[min(36rem,100%)] items-center gap-3 overflow-hidden rounded-xl px-4 py-2.5 text-[13.5px] text-white shadow-toast ${
        toast.tone === "error" ? "bg-rose-700" : "bg-[#0a1f3d]"
      }`}
    >
      <span dir="auto" className="min-w-0 flex-1 break-words">
        {toast.text}
      </span>
      {toast.countdownMs !== undefined && <Countdown toast={toast} />}
      {toast.action && (
        <button
          type="button"
          className="shrink-0 rounded-md px-2 py-1 font-semibold text-privacy-100 hover:bg-white/10"
          onClick={() => {
            const run = toast.action!.run;
            dismiss(toast.id);
            run();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button
        type="button"
        aria-label={t.close}
        title={t.close}
        className="hit shrink-0 rounded-md p-1 text-white/70 hover:bg-white/10 hover:text-white"
        onClick={() => dismiss(toast.id)}
      >
        <X size={16} aria-hidden />
      </button>
      {toast.countdownMs !== undefined && (
        <div
          key={toast.startedAt}
          className="toast-countdown absolute inset-x-0 bottom-0 h-0.5 bg-white/60"
          style={{ animationDuration: `${toast.durationMs}ms` }}
        />
      )}
    </div>
  );
}
