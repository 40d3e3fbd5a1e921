// The product's own texts, each under its dictionary key, as the product defines them
// (referenceTexts.json): a dictionary entry that drifts from its wording fails here.
// English is held for every plain entry given that way; French and German for the
// entries whose wording is given in those languages too.
import { describe, expect, it } from "vitest";
import reference from "./referenceTexts.json";
import { textsFor } from "./texts";

type Lang = "en" | "fr" | "de";
const LANGS: Lang[] = ["en", "fr", "de"];

function entry(lang: Lang, key: string): unknown {
  let node: unknown = textsFor(lang);
  for (const part of key.split(".")) node = node && typeof node === "object" ? (node as Record<string, unknown>)[part] : undefined;
  return node;
}

describe("dictionary texts", () => {
  it.each(LANGS)("are the product's own wording in %s", (lang) => {
    const texts = (reference.texts as Record<Lang, Record<string, string>>)[lang];
    expect(Object.keys(texts).length).toBeGreaterThan(0);
    const differ = Object.entries(texts).filter(([key, text]) => entry(lang, key) !== text);
    expect(differ.map(([key, text]) => `${key}: ${JSON.stringify(entry(lang, key))} instead of ${JSON.stringify(text)}`)).toEqual([]);
  });

  it.each(LANGS)("build the product's own wording from their arguments in %s", (lang) => {
    const differ = reference.calls.filter((c) => {
      const fn = entry(lang, c.key);
      return typeof fn !== "function" || fn(...c.args) !== c[lang];
    });
    expect(differ.map((c) => `${c.key}(${c.args.join(", ")})`)).toEqual([]);
  });
});
