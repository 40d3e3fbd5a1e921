// The stylesheet as the build makes it, from the views' own sources: a class
// or a custom property the views use but the sheet lacks is drawn as nothing
// (a rule never emitted, a colour that computes to transparent).
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import postcss from "postcss";
import tailwindcss from "tailwindcss";
import { beforeAll, describe, expect, it } from "vitest";
import config from "../../tailwind.config.js";

const root = resolve(__dirname, "../..");
const sourceFiles = (dir: string): string[] =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });

// Set from script at run time, not in the sheet.
const scriptSet = new Set(["--inset-top", "--inset-bottom"]);

let css = "";
let sources = "";

beforeAll(async () => {
  const input = join(root, "src/styles/index.css");
  css = (await postcss([tailwindcss({ ...config, content: [join(root, "index.html"), join(root, "src/**/*.{ts,tsx}")] })])
    .process(readFileSync(input, "utf8"), { from: input })).css;
  sources = sourceFiles(join(root, "src")).map((f) => readFileSync(f, "utf8")).join("\n");
}, 60000);

describe("the built stylesheet", () => {
  it("has a rule for every responsive prefix the views use", () => {
    const used = new Set([...sources.matchAll(/(?<![\w-])(sm|md|lg|xl|2xl|narrow):[\w[-]/g)].map((m) => m[1]));
    expect(used.size).toBeGreaterThan(2);
    const missing = [...used].filter((p) => !css.includes(`.${p}\\:`));
    expect(missing).toEqual([]);
  });

  it("gives the medium and extra-large layouts their widths", () => {
    // The rules of every block for a media query, as one text.
    const under = (query: string) =>
      css.split("@media ").filter((block) => block.startsWith(query)).join("\n");
    expect(under("(min-width: 768px)")).toContain(".md\\:flex");
    expect(under("(min-width: 1280px)")).toContain(".xl\\:w-\\[400px\\]");
  });

  it("declares every custom property the views and the sheet read", () => {
    const declared = new Set([...css.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    const read = new Set([...(sources + css).matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]));
    // Tailwind's own plumbing (--tw-*) is declared by the rules that read it.
    const undeclared = [...read].filter((v) => !declared.has(v) && !scriptSet.has(v) && !v.startsWith("--tw-"));
    expect(undeclared.sort()).toEqual([]);
  });
});
