import { afterEach, describe, expect, it, vi } from "vitest";
import { detectLanguage, STORAGE_KEY } from "./languages";
import { plural, joinWords } from "./plural";
import { reloadLanguageStore, syncLanguageWith, useLanguageStore } from "./store";
import { textsFor } from "./texts";
import { formatDownloadSize, formatListDate, formatLongDateTime, formatSize } from "./format";

const NNBSP = "\u202f";

function withSystemLanguages(list: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(list);
}

function useLocale(locale: "fr" | "en" | "de") {
  useLanguageStore.getState().setChoice(locale);
}

afterEach(() => useLanguageStore.getState().setChoice("auto"));

describe("language detection", () => {
  it.each([
    [["de-AT", "en-US"], "de"],
    [["pt-BR", "es"], "en"],
    [["EN_us"], "en"],
    [["fr_CA"], "fr"],
    [[], "en"],
  ])("%j resolves to %s", (list, expected) => expect(detectLanguage(list)).toBe(expected));
});

describe("language store", () => {
  it("reads an unknown stored value as auto and removes the key for auto", () => {
    withSystemLanguages(["de-DE"]);
    localStorage.setItem(STORAGE_KEY, "es");
    reloadLanguageStore();
    expect(useLanguageStore.getState()).toMatchObject({ choice: "auto", locale: "de" });
    useLanguageStore.getState().setChoice("fr");
    expect(localStorage.getItem(STORAGE_KEY)).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    useLanguageStore.getState().setChoice("auto");
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();
    expect(document.documentElement.lang).toBe("de");
  });

  it("tells the back end at start and once per change of the language in force", async () => {
    withSystemLanguages(["fr-FR"]);
    useLanguageStore.getState().setChoice("auto");
    const send = vi.fn(() => Promise.reject("invalid: langue inconnue"));
    const stop = await syncLanguageWith(send);
    expect(send.mock.calls).toEqual([["fr"]]);
    useLanguageStore.getState().setChoice("fr"); // same language in force: nothing sent
    useLanguageStore.getState().setChoice("en");
    useLanguageStore.getState().setChoice("de");
    stop();
    expect(send.mock.calls).toEqual([["fr"], ["en"], ["de"]]);
  });
});

describe("plural", () => {
  const forms = { one: "{n} message", other: "{n} messages" };
  it.each([
    [0, "fr", "0 message"],
    [1, "fr", "1 message"],
    [2, "fr", "2 messages"],
    [1234, "fr", `1${NNBSP}234 messages`],
    [0, "en", "0 messages"],
    [1, "en", "1 message"],
    [1234, "en", "1,234 messages"],
  ])("%d in %s", (n, lang, expected) => expect(plural(n, forms, lang)).toBe(expected));

  it("uses each dictionary's own language and leaves forms without {n}", () => {
    expect(textsFor("de").format.messages(1234)).toBe("1.234 Nachrichten");
    expect(textsFor("de").format.messages(1)).toBe("1 Nachricht");
    expect(plural(3, { one: "Show the earlier message", other: "Show the earlier messages" }, "en")).toBe(
      "Show the earlier messages",
    );
  });

  it.each([
    [["a", "b", "c"], "a, b and c"],
    [["a"], "a"],
    [[], ""],
  ])("joins %j", (words, expected) => expect(joinWords(words, "and")).toBe(expected));
});

describe("dates", () => {
  // Monday 10 March 2025, 10:00 local time.
  const now = new Date(2025, 2, 10, 10, 0);
  const at = (...p: [number, number, number, number?, number?]) => new Date(p[0], p[1], p[2], p[3] ?? 12, p[4] ?? 0).getTime() / 1000;

  it.each([
    ["en", at(2025, 2, 10, 9, 41), "09:41"],
    ["en", at(2025, 2, 9, 23, 59), "Yesterday"],
    ["de", at(2025, 2, 9, 8, 0), "Gestern"],
    ["en", at(2025, 2, 8), "8 Mar"],
    ["fr", at(2025, 2, 8), "8 mars"],
    ["de", at(2025, 2, 8), "8 März"],
    ["en", at(2025, 0, 2), "2 Jan"],
    // Other years too: day and month, no year.
    ["en", at(2022, 2, 1), "1 Mar"],
    ["fr", at(2022, 0, 5), "5 janv."],
    ["de", at(2022, 1, 5), "5 Feb."],
    ["en", at(2099, 0, 1), "1 Jan"],
    ["en", at(2024, 11, 31), "31 Dec"],
  ])("list date in %s", (lang, seconds, expected) => {
    useLocale(lang as "fr");
    expect(formatListDate(seconds, now)).toBe(expected);
  });

  it("names the weekday within the current week", () => {
    const wednesday = new Date(2025, 2, 12, 10);
    const monday = at(2025, 2, 10, 8);
    for (const [lang, name] of [["en", "Monday"], ["fr", "lundi"], ["de", "Montag"]] as const) {
      useLocale(lang);
      expect(formatListDate(monday, wednesday)).toBe(name);
    }
  });

  it.each([
    ["en", "5 March 2025, 14:07"],
    ["fr", "5 mars 2025, 14:07"],
    ["de", "5. März 2025, 14:07"],
  ])("long date in %s", (lang, expected) => {
    useLocale(lang as "fr");
    expect(formatLongDateTime(at(2025, 2, 5, 14, 7))).toBe(expected);
  });

  it("writes nothing for a missing time", () => {
    expect(formatListDate(0)).toBe("");
    expect(formatLongDateTime(undefined)).toBe("");
  });
});

describe("sizes", () => {
  it.each([
    ["en", 1023, "1023 B"],
    ["en", 1024, "1 KB"],
    ["en", 1048575, "1024 KB"],
    ["en", 1048576, "1.0 MB"],
    ["fr", 1048576, "1.0 Mo"],
    ["fr", 500, "500 o"],
  ])("formatSize in %s of %d", (lang, bytes, expected) => {
    useLocale(lang as "fr");
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    ["en", 1, "1 KB"],
    ["en", 0, "0 KB"],
    ["en", 999600, "1,000 KB"],
    ["en", 1000000, "1.0 MB"],
    ["fr", 1000000, "1,0 Mo"],
    ["de", 1250000, "1,3 MB"],
    ["en", null, ""],
  ])("formatDownloadSize in %s of %s", (lang, bytes, expected) => {
    useLocale(lang as "fr");
    expect(formatDownloadSize(bytes)).toBe(expected);
  });
});

// The three dictionaries must have the same tree: keys, kind of entry, arguments.
type Shape = string | { [k: string]: Shape };

function shape(node: unknown): Shape {
  if (typeof node === "function") return `fn/${node.length}`;
  if (typeof node === "string") return `text${(node.match(/\{\w+\}/g) ?? []).sort().join("")}`;
  if (Array.isArray(node)) return `list/${node.length}/${node.map((x) => (Array.isArray(x) ? x.length : typeof x)).join(",")}`;
  const out: Record<string, Shape> = {};
  for (const k of Object.keys(node as object).sort()) out[k] = shape((node as Record<string, unknown>)[k]);
  return out;
}

function functions(node: unknown, path = ""): [string, (...a: unknown[]) => unknown][] {
  if (typeof node === "function") return [[path, node as (...a: unknown[]) => unknown]];
  if (!node || typeof node !== "object" || Array.isArray(node)) return [];
  return Object.entries(node).flatMap(([k, v]) => functions(v, path ? `${path}.${k}` : k));
}

describe("dictionaries", () => {
  it("have the same keys, kinds and arguments in all three languages", () => {
    const en = shape(textsFor("en"));
    expect(Object.keys(en as object)).toHaveLength(19);
    expect(shape(textsFor("fr"))).toEqual(en);
    expect(shape(textsFor("de"))).toEqual(en);
  });

  it("answer a text from every function entry", () => {
    for (const lang of ["fr", "en", "de"] as const)
      for (const [path, fn] of functions(textsFor(lang))) {
        const text = fn(...Array.from({ length: fn.length }, () => 2));
        expect(typeof text, `${lang} ${path}`).toBe("string");
      }
  });

  it("write a word the same way everywhere in one language", () => {
    const all = (node: unknown): string[] =>
      typeof node === "string"
        ? [node]
        : typeof node === "function"
          ? [String(node(...Array.from({ length: node.length }, () => "x")))]
          : node && typeof node === "object"
            ? Object.values(node).flatMap(all)
            : [];
    const de = all(textsFor("de"));
    expect(de.some((t) => t.includes("selbstsigniert"))).toBe(true);
    expect(de.filter((t) => /selbst signiert/i.test(t))).toEqual([]);
  });

  it("are translations, not copies of the English texts", () => {
    const texts = (node: unknown): string[] =>
      typeof node === "string" ? [node] : node && typeof node === "object" ? Object.values(node).flatMap(texts) : [];
    const en = texts(textsFor("en"));
    for (const lang of ["fr", "de"] as const) {
      const same = texts(textsFor(lang)).filter((t, i) => t === en[i]);
      // Names (languages, products, key caps) legitimately stay as they are.
      expect(same.length / en.length, lang).toBeLessThan(0.2);
    }
  });
});
