import { localeTag } from "./languages";

export interface PluralForms {
  one: string;
  other: string;
}

const rules = new Map<string, Intl.PluralRules>();
const numbers = new Map<string, Intl.NumberFormat>();

function cached<T>(map: Map<string, T>, key: string, make: () => T): T {
  let v = map.get(key);
  if (!v) map.set(key, (v = make()));
  return v;
}

/** Picks the form by the language's plural rules; "{n}" becomes the count in its number format. */
export function plural(count: number, forms: PluralForms, language: string): string {
  const tag = localeTag(language);
  const category = cached(rules, tag, () => new Intl.PluralRules(tag)).select(count);
  const form = category === "one" ? forms.one : forms.other;
  if (!form.includes("{n}")) return form;
  const n = cached(numbers, tag, () => new Intl.NumberFormat(tag)).format(count);
  return form.split("{n}").join(n);
}

/** "a, b and c" with the language's last connector; one word alone; none gives "". */
export function joinWords(words: readonly string[], and: string): string {
  if (words.length <= 1) return words.join("");
  return `${words.slice(0, -1).join(", ")} ${and} ${words[words.length - 1]}`;
}
