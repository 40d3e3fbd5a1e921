// The stylesheet as the build makes it, from the views' own sources: a class
// or a custom property the views use but the sheet lacks is drawn as nothing
// (a rule never emitted, a colour that computes to transparent).
import { describe, expect, it } from "vitest";
// Built as the page gets it: Tailwind over the views' sources.
import built from "./index.css?inline";

// The views' sources as the build's content scan reads them.
const sourceTexts = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

// Set from script at run time, not in the sheet.
const scriptSet = new Set(["--inset-top", "--inset-bottom"]);

const css = built;
const sources = Object.values(sourceTexts).join("\n");

describe("the built stylesheet", () => {
  it("has a rule for every responsive prefix the views use", () => {
    const used = new Set([...sources.matchAll(/(?<![\w-])(sm|md|lg|xl|2xl|narrow):[\w[-]/g)].map((m) => m[1]));
    expect(used.size).toBeGreaterThan(2);
    // A class starting with a digit is written escaped: ".\32xl\:inline".
    const selector = (p: string) => `.${p.replace(/^\d/, (d) => `\\3${d}`)}\\:`;
    const missing = [...used].filter((p) => !css.includes(selector(p)));
    expect(missing).toEqual([]);
  });

  it("switches the list header at 1024 px and widens the list at 1280 px", () => {
    // The rules of every block for a media query, as one text.
    const under = (query: string) =>
      css.split("@media ").filter((block) => block.startsWith(query)).join("\n");
    expect(under("(min-width: 1024px)")).toContain(".lg\\:flex");
    expect(under("(min-width: 1280px)")).toContain(".xl\\:w-\\[400px\\]");
  });

  it("declares every custom property the views and the sheet read", () => {
    const declared = new Set([...css.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    const read = new Set([...(sources + css).matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]));
    // Tailwind's own plumbing (--tw-*) is declared by the rules that read it.
    const undeclared = [...read].filter((v) => !declared.has(v) && !scriptSet.has(v) && !v.startsWith("--tw-"));
    expect(undeclared.sort()).toEqual([]);
  });

  it("draws drop-downs, boxes and discs itself, in the theme's colours, so the system's light form colours never show", () => {
    // The declarations of the rules written for exactly `selector`, outside media queries.
    const outside = css.replace(/@media[^{]*\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g, "");
    const rules = (selector: string) => {
      const found: Record<string, string> = {};
      for (const m of outside.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
        const selectors = m[1].replace(/\/\*[\s\S]*?\*\//g, "").split(",").map((x) => x.trim());
        if (!selectors.includes(selector)) continue;
        for (const d of m[2].split(";")) {
          const i = d.indexOf(":");
          if (i > 0) found[d.slice(0, i).trim()] = d.slice(i + 1).trim();
        }
      }
      return found;
    };
    expect(rules("select")).toMatchObject({ "color-scheme": "light", "background-color": "var(--bg-surface)", color: "var(--text-primary)" });
    expect(rules(":root.dark select")).toMatchObject({ "color-scheme": "dark" });
    const single = "select:not([multiple]):not([size])";
    expect(rules(single)).toMatchObject({ appearance: "none", "-webkit-appearance": "none" });
    expect(rules(single)["background-image"]).toMatch(/^url\("data:image\/svg\+xml,/);
    expect(rules(`:root.dark ${single}`)["background-image"]).toMatch(/^url\("data:image\/svg\+xml,/);
    expect(rules(single)["background-image"]).not.toBe(rules(`:root.dark ${single}`)["background-image"]);
    expect(rules("select option")).toMatchObject({ "background-color": "var(--bg-surface)" });
    // The field's own padding would run the text under the arrow.
    expect(rules(`select.input${single.slice(6)}`)).toMatchObject({ "padding-right": "2rem" });

    // Boxes and discs too: the system's are white on the dark theme.
    for (const kind of ["checkbox", "radio"]) {
      const box = `input[type="${kind}"]`;
      expect(rules(box), kind).toMatchObject({ appearance: "none", "-webkit-appearance": "none", "background-color": "var(--bg-surface)" });
      expect(rules(box)["border"], kind).toMatch(/var\(--/);
      expect(rules(`${box}:checked`), kind).toMatchObject({ "background-color": "var(--accent)", "border-color": "var(--accent)" });
      expect(rules(`${box}:checked`)["background-image"], kind).toMatch(/^url\("data:image\/svg\+xml,/);
    }
  });

  it("leaves room inside a sideways-scrolling icon row for the buttons' enlarged hit areas", () => {
    const block = (source: string, selector: string) => {
      const at = source.indexOf(`${selector} {`);
      return at < 0 ? "" : source.slice(at, source.indexOf("}", at));
    };
    const hit = block(css, ".hit::after");
    const least = Number(/width: max\(100%, (\d+)px\)/.exec(hit)?.[1]);
    expect(least).toBeGreaterThan(0);
    // The reader's icon buttons: a 16 px icon with 8 px on each side, 6 px above and below.
    const [iconWide, iconHigh] = [32, 28];
    const narrow = css.split("@media ").filter((b) => b.startsWith("(max-width: 1023px)")).join("\n");
    const row = block(narrow, ".hit-row");
    expect(row).toContain("overflow-x: auto");
    expect(row).toContain("overflow-y: hidden");
    const [py, px] = (/padding: (\d+)px (\d+)px/.exec(row) ?? []).slice(1).map(Number);
    expect(px).toBeGreaterThanOrEqual((least - iconWide) / 2);
    expect(py).toBeGreaterThanOrEqual((least - iconHigh) / 2);
    expect(row).toContain(`margin: -${py}px -${px}px`);
  });

  it("hides the engine's clear button on every search field that draws its own", () => {
    expect(css).toMatch(/\.own-clear::-webkit-search-cancel-button\s*\{[^}]*display:\s*none/);
    // A search field with a clear button of its own beside it: the list's and the narrow header's.
    const owners = Object.entries(sourceTexts).filter(([, text]) => /type="search"/.test(text) && /aria-label=\{t\.clear(Search)?\}/.test(text));
    expect(owners.length).toBeGreaterThanOrEqual(2);
    for (const [file, text] of owners) {
      const fields = [...text.matchAll(/<input[^>]*?type="search"[^>]*?>/gs)].map((m) => m[0]);
      for (const f of fields) expect(`${file}: ${/own-clear/.test(f) ? "own-clear" : f}`).toBe(`${file}: own-clear`);
    }
  });
});

describe("notices on wide screens", () => {
  // The widths as the layout's sources set them: the side navigation, then the list at lg and xl.
  const px = (re: RegExp) => Number(re.exec(sources)?.[1]);
  const nav = px(/<aside className="w-\[(\d+)px\]/);
  const list = { lg: px(/lg:w-\[(\d+)px\] xl:w-\[\d+px\]/), xl: px(/lg:w-\[\d+px\] xl:w-\[(\d+)px\]/) };
  const toasts = sourceTexts["../app/Toasts.tsx"];

  it.each(["lg", "xl"] as const)("keep clear of the list's rows at %s", (at) => {
    expect(nav).toBeGreaterThan(0);
    expect(list[at]).toBeGreaterThan(0);
    const left = Number(new RegExp(`${at}:pl-\\[(\\d+)px\\]`).exec(toasts)?.[1]);
    expect(toasts).toContain("lg:items-end");
    expect(left).toBeGreaterThanOrEqual(nav + list[at]);
    expect(css).toContain(`.${at}\\:pl-\\[${left}px\\]`);
  });
});
