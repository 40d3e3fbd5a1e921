// Form controls shared by the application panels.
import type { ReactNode } from "react";

export function CheckRow({ label, hint, checked, onChange, disabled }: { label: string; hint?: ReactNode; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <label className="flex items-start gap-2 text-[13px] text-[color:var(--text-primary)]">
      <input type="checkbox" className="mt-0.5" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>
        {label}
        {hint && <span className="block text-[12px] text-[color:var(--text-tertiary)]">{hint}</span>}
      </span>
    </label>
  );
}

export function RadioChoice<V extends string>({ name, legend, value, options, onChange, disabled }: { name: string; legend: string; value: V; options: { value: V; label: string; help?: string }[]; onChange: (v: V) => void; disabled?: boolean }) {
  return (
    <fieldset className="flex flex-col gap-1.5 text-[13px] text-[color:var(--text-primary)]">
      <legend className="mb-1 font-semibold">{legend}</legend>
      {options.map((o) => (
        <label key={o.value} className="flex items-start gap-2">
          <input type="radio" className="mt-0.5" name={name} value={o.value} checked={value === o.value} disabled={disabled} onChange={() => onChange(o.value)} />
          <span>
            {o.label}
            {o.help && <span className="block text-[12px] text-[color:var(--text-tertiary)]">{o.help}</span>}
          </span>
        </label>
      ))}
    </fieldset>
  );
}

export function ErrorText({ children }: { children: ReactNode }) {
  return (
    <p role="alert" className="text-[12.5px] text-rose-700 dark:text-rose-300">
      {children}
    </p>
  );
}
