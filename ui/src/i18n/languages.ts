export const LANGUAGES = ["fr", "en", "de"] as const;
export type Language = (typeof LANGUAGES)[number];
export type LanguageChoice = "auto" | Language;

export const STORAGE_KEY = "corvane.language";

export function isLanguage(v: unknown): v is Language {
  return v === "fr" || v === "en" || v === "de";
}

/** First supported language among the system's preferred ones; English otherwise. */
export function detectLanguage(preferred: readonly string[] = systemLanguages()): Language {
  for (const tag of preferred) {
    const base = tag.toLowerCase().split(/[-_]/, 1)[0];
    if (isLanguage(base)) return base;
  }
  return "en";
}

function systemLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

export function resolveChoice(choice: LanguageChoice): Language {
  return choice === "auto" ? detectLanguage() : choice;
}

export function localeTag(language: string): string {
  if (language === "fr") return "fr-FR";
  if (language === "de") return "de-DE";
  return "en-GB";
}
