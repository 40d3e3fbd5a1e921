// Each language's dictionary is a chunk of its own: the page loads the interface
// language's before its first render and the others once the first screen is painted,
// so the first script does not parse texts it never shows.
import { create } from "zustand";
import type { Dictionary } from "./dict/en";
import { LANGUAGES, type Language } from "./languages";
import { currentLocale, useLanguageStore } from "./store";

export type { Dictionary };

const LOADERS: Record<Language, () => Promise<{ default: Dictionary }>> = {
  fr: () => import("./dict/fr"),
  en: () => import("./dict/en"),
  de: () => import("./dict/de"),
};

const useLoaded = create<Partial<Record<Language, Dictionary>>>(() => ({}));
const pending = new Map<Language, Promise<Dictionary>>();

/** Loads a language's dictionary (once); resolves with it. */
export function loadDictionary(language: Language): Promise<Dictionary> {
  const there = useLoaded.getState()[language];
  if (there) return Promise.resolve(there);
  let loading = pending.get(language);
  if (!loading) {
    loading = LOADERS[language]().then(
      (m) => {
        useLoaded.setState({ [language]: m.default });
        return m.default;
      },
      (e: unknown) => {
        pending.delete(language);
        throw e;
      },
    );
    pending.set(language, loading);
  }
  return loading;
}

/** Loads every dictionary (the page's background work after its first screen; tests). */
export function loadAllDictionaries(): Promise<Dictionary[]> {
  return Promise.all(LANGUAGES.map(loadDictionary));
}

// A language chosen before its dictionary arrived shows the one there meanwhile (the
// others are loaded right after the first screen, so this lasts a moment at most).
function pick(loaded: Partial<Record<Language, Dictionary>>, locale: Language): Dictionary {
  const dictionary = loaded[locale];
  if (dictionary) return dictionary;
  void loadDictionary(locale).catch(() => undefined);
  const any = loaded.en ?? Object.values(loaded)[0];
  if (!any) throw new Error(`no dictionary loaded (${locale})`);
  return any;
}

/** For views: the dictionary in force; the view renders again when the language changes. */
export function useTexts(): Dictionary {
  const locale = useLanguageStore((s) => s.locale);
  // Only this language's entry: another dictionary arriving renders nothing again.
  const dictionary = useLoaded((s) => s[locale]);
  return dictionary ?? pick(useLoaded.getState(), locale);
}

/** For code outside views: the dictionary in force at the moment of the call. */
export function currentTexts(): Dictionary {
  return pick(useLoaded.getState(), currentLocale());
}

/** The dictionary of the language in force if it is loaded already, else null (code run before the page's first render). */
export function loadedTexts(language: Language = currentLocale()): Dictionary | null {
  return useLoaded.getState()[language] ?? null;
}

/** A given language's dictionary, or the one in force while it is not loaded yet. */
export function textsFor(language: Language): Dictionary {
  return pick(useLoaded.getState(), language);
}

/** Every dictionary loaded so far. */
export function loadedDictionaries(): Dictionary[] {
  return Object.values(useLoaded.getState()).filter((d): d is Dictionary => d !== undefined);
}

/** Calls `listener` each time another dictionary has arrived; returns the unsubscribe. */
export function onDictionaryLoaded(listener: () => void): () => void {
  return useLoaded.subscribe(listener);
}
