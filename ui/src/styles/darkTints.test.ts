// The light tints of the colour families (panels, chips, badges: 50 to 200) are drawn
// for the light theme; on the dark canvas each needs its dark variant beside it in the
// same class list, or the piece stays a light patch in the dark theme. This reads the
// views' sources and lists every class list with a light tint and no dark one.
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SOURCES = import.meta.glob(["../**/*.tsx", "../**/*.ts", "!../**/*.test.*"], { query: "?raw", import: "default", eager: true }) as Record<string, string>;

const LIGHT_TINT = /(?:^|\s)((?:[a-z]+:)*)bg-(?:slate|gray|sky|amber|yellow|rose|red|emerald|green|violet)-(?:50|100|200)(?![\w/-])/g;

/** Each class list (a string, or a template's own text) with a light tint whose dark variant is missing. */
export function lightOnlyTints(file: string, source: string): string[] {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found: string[] = [];
  const check = (node: ts.Node, list: string) => {
    for (const tint of list.matchAll(LIGHT_TINT)) {
      const variants = tint[1];
      if (variants.includes("dark:") || list.includes(`dark:${variants}bg-`)) continue;
      const line = tree.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      found.push(`${file.replace(/^\.\.\//, "")}:${line}: ${tint[0].trim()}`);
    }
  };
  const visit = (node: ts.Node) => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) check(node, node.text);
    else if (ts.isTemplateExpression(node)) check(node, [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join(" "));
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return found;
}

describe("light tints", () => {
  it("finds a tint without its dark variant, and passes one that has it", () => {
    expect(lightOnlyTints("x.tsx", 'const a = "rounded bg-slate-100 text-slate-700";')).toEqual(["x.tsx:1: bg-slate-100"]);
    expect(lightOnlyTints("x.tsx", 'const a = "hover:bg-slate-50 dark:bg-slate-800";')).toEqual(["x.tsx:1: hover:bg-slate-50"]);
    expect(lightOnlyTints("x.tsx", 'const a = "bg-sky-50 dark:bg-sky-900/20 hover:bg-sky-100 dark:hover:bg-sky-900/40";')).toEqual([]);
    expect(lightOnlyTints("x.tsx", 'const a = "bg-sky-600 text-white bg-white/10";')).toEqual([]);
  });

  it("every light tint in the views has its dark variant", () => {
    const found = Object.entries(SOURCES).flatMap(([file, source]) => lightOnlyTints(file, source));
    expect(found).toEqual([]);
  });
});
