// Every text a person sees comes from the dictionaries: a view that writes its
// words as literals shows them in one language only. This reads the views'
// sources and lists the JSX texts and the visible attributes written as literals.
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SOURCES = import.meta.glob(["../**/*.tsx", "!../**/*.test.tsx"], { query: "?raw", import: "default", eager: true }) as Record<string, string>;
const VISIBLE_ATTRIBUTES = new Set(["aria-label", "title", "placeholder", "alt"]);
// Names are written as they are in every language.
const NAMES = ["Corvane", "VeltaTransfert", "Tarnwick", "IMAP", "POP3", "SMTP", "CardDAV", "OpenPGP", "S/MIME", "Gmail", "Google", "Microsoft", "Outlook"];

/** True when `text` holds a word: letters once names, entities, host or file
 *  names and placeholder codes such as "XXXX-XXXX" are set aside. */
function holdsWords(text: string): boolean {
  let rest = text.replace(/&#?\w+;/g, " ");
  for (const name of NAMES) rest = rest.split(name).join(" ");
  rest = rest
    .split(/\s+/)
    .filter((w) => !/^\S+\.\p{L}{2,}$/u.test(w) && !/^X+(-X+)*$/.test(w))
    .join(" ");
  return /\p{L}{2,}/u.test(rest);
}

export function literalTexts(file: string, source: string): string[] {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: string[] = [];
  const where = (node: ts.Node) => `${file.replace(/^\.\.\//, "")}:${tree.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
  const literalOf = (e: ts.Expression | undefined): string | null => {
    if (!e) return null;
    if (ts.isStringLiteral(e) || ts.isNoSubstitutionTemplateLiteral(e)) return e.text;
    if (ts.isTemplateExpression(e)) return [e.head.text, ...e.templateSpans.map((s) => s.literal.text)].join(" ");
    if (ts.isParenthesizedExpression(e)) return literalOf(e.expression);
    if (ts.isConditionalExpression(e)) return [literalOf(e.whenTrue), literalOf(e.whenFalse)].filter((x) => x !== null).join(" ") || null;
    if (ts.isBinaryExpression(e) && (e.operatorToken.kind === ts.SyntaxKind.BarBarToken || e.operatorToken.kind === ts.SyntaxKind.QuestionQuestionToken || e.operatorToken.kind === ts.SyntaxKind.AmpersandAmpersandToken))
      return literalOf(e.right);
    return null;
  };
  const visit = (node: ts.Node) => {
    // Command lines are shown for copying, as they are.
    if (ts.isJsxElement(node) && node.openingElement.tagName.getText() === "code") return;
    if (ts.isJsxText(node) && holdsWords(node.text)) found.push(`${where(node)} text ${JSON.stringify(node.text.trim())}`);
    if (ts.isJsxExpression(node) && node.expression && ts.isJsxElement(node.parent) || (ts.isJsxExpression(node) && ts.isJsxFragment(node.parent))) {
      const text = literalOf(node.expression);
      if (text !== null && holdsWords(text)) found.push(`${where(node)} text ${JSON.stringify(text)}`);
    }
    if (ts.isJsxAttribute(node) && VISIBLE_ATTRIBUTES.has(node.name.getText())) {
      const init = node.initializer;
      const text = !init ? null : ts.isStringLiteral(init) ? init.text : ts.isJsxExpression(init) ? literalOf(init.expression) : null;
      if (text !== null && holdsWords(text)) found.push(`${where(node)} ${node.name.getText()} ${JSON.stringify(text)}`);
    }
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return found;
}

describe("view texts", () => {
  it("finds literals in JSX text and in visible attributes, not in names, symbols or code", () => {
    const view = `export const V = ({ n, on }: { n: number; on: boolean }) => (
      <div title="Corvane" aria-label={t.close} data-x="not shown">
        {"Loading…"} ✕ · {n} <b>Corvane</b> &lt;{n}&gt; <code>sudo apt upgrade</code>
        <input placeholder="XXXX-XXXX" /> <input placeholder="example.com" />
        <input placeholder={on ? "Search" : t.search} />
        <img alt={\`Photo of \${n}\`} />
        Hello
      </div>
    );`;
    expect(literalTexts("../v/V.tsx", view).map((l) => l.replace(/^\S+ /, ""))).toEqual([
      'text "Loading…"',
      'placeholder "Search"',
      'alt "Photo of  "',
      'text "Hello"',
    ]);
  });

  it("come from the dictionaries in every view", () => {
    const found = Object.entries(SOURCES).flatMap(([file, source]) => literalTexts(file, source));
    expect(found).toEqual([]);
  });
});
