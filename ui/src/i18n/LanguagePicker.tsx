import { useId } from "react";
import { LANGUAGES, type LanguageChoice } from "./languages";
import { useLanguageStore } from "./store";
import { useTexts } from "./texts";

/** The language selection of the application settings. */
export function LanguagePicker() {
  const t = useTexts().language;
  const choice = useLanguageStore((s) => s.choice);
  const locale = useLanguageStore((s) => s.locale);
  const id = useId();
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="label block">
        {t.label}
      </label>
      <select
        id={id}
        className="input"
        value={choice}
        onChange={(e) => useLanguageStore.getState().setChoice(e.target.value as LanguageChoice)}
      >
        <option value="auto">{t.auto}</option>
        {LANGUAGES.map((code) => (
          <option key={code} value={code} lang={code}>
            {t.names[code]}
          </option>
        ))}
      </select>
      {choice === "auto" && <p className="text-[12.5px] text-[color:var(--text-tertiary)]">{t.autoHint(t.names[locale])}</p>}
    </div>
  );
}
