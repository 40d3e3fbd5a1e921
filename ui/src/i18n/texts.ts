import en, { type Dictionary } from "./dict/en";
import fr from "./dict/fr";
import de from "./dict/de";
import type { Language } from "./languages";
import { currentLocale, useLanguageStore } from "./store";

export type { Dictionary };

export const DICTIONARIES: Record<Language, Dictionary> = { fr, en, de };

/** For views: the dictionary in force; the view renders again when the language changes. */
export function useTexts(): Dictionary {
  const locale = useLanguageStore((s) => s.locale);
  return DICTIONARIES[locale];
}

/** For code outside views: the dictionary in force at the moment of the call. */
export function currentTexts(): Dictionary {
  return DICTIONARIES[currentLocale()];
}
