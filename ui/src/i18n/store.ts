import { create } from "zustand";
import { isLanguage, resolveChoice, STORAGE_KEY, type Language, type LanguageChoice } from "./languages";

interface LanguageState {
  choice: LanguageChoice;
  locale: Language;
  setChoice: (choice: LanguageChoice) => void;
}

function readChoice(): LanguageChoice {
  try {
    const v = localStorage.getItem(STORAGE_KEY);
    return isLanguage(v) ? v : "auto";
  } catch {
    return "auto";
  }
}

function writeChoice(choice: LanguageChoice) {
  try {
    if (choice === "auto") localStorage.removeItem(STORAGE_KEY);
    else localStorage.setItem(STORAGE_KEY, choice);
  } catch {
    // The choice still holds for this page's lifetime.
  }
}

function applyDocumentLanguage(locale: Language) {
  if (typeof document !== "undefined") document.documentElement.lang = locale;
}

function initialState(): Pick<LanguageState, "choice" | "locale"> {
  const choice = readChoice();
  const locale = resolveChoice(choice);
  applyDocumentLanguage(locale);
  return { choice, locale };
}

export const useLanguageStore = create<LanguageState>((set) => ({
  ...initialState(),
  setChoice: (choice) => {
    writeChoice(choice);
    const locale = resolveChoice(choice);
    applyDocumentLanguage(locale);
    set({ choice, locale });
  },
}));

/** Re-reads storage and the system languages, as a fresh page load would. */
export function reloadLanguageStore() {
  useLanguageStore.setState(initialState());
}

export function currentLocale(): Language {
  return useLanguageStore.getState().locale;
}

/**
 * Tells `send` the language now and on every later change of the language in force
 * (a change of choice that resolves to the same language sends nothing).
 * Resolves once the first call has finished, whatever its outcome.
 */
export async function syncLanguageWith(send: (code: Language) => Promise<unknown>): Promise<() => void> {
  const unsubscribe = useLanguageStore.subscribe((state, prev) => {
    if (state.locale !== prev.locale) void send(state.locale).catch(() => undefined);
  });
  await send(currentLocale()).catch(() => undefined);
  return unsubscribe;
}
