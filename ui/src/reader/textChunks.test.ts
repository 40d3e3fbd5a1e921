import { describe, expect, it } from "vitest";
import { textChunks } from "./textChunks";

const lines = (n: number, width = 60) => Array.from({ length: n }, (_, i) => `${i}`.padEnd(width, "x")).join("\n") + "\n";

describe("textChunks", () => {
  it.each([
    { name: "a short text", text: "Hello\n\nBye", size: 4000, pieces: 1 },
    { name: "lines past the size", text: lines(300), size: 4000, pieces: 5 },
    { name: "a blank line at a cut", text: "a".repeat(9) + "\n\n" + "b".repeat(9) + "\n", size: 10, pieces: 2 },
    { name: "no line end at all", text: "z".repeat(9000), size: 4000, pieces: 1 },
    { name: "CRLF lines", text: lines(200).replace(/\n/g, "\r\n"), size: 1000, pieces: 12 },
  ])("$name: the pieces are the text, each cut at a line end", ({ text, size, pieces }) => {
    const chunks = textChunks(text, size);
    expect(chunks.length).toBe(pieces);
    expect(chunks.map((c) => c.text).join("")).toBe(text);
    for (const c of chunks.slice(0, -1)) expect(c.text.endsWith("\n")).toBe(true);
    // Cut at the first line end once the size is reached: none inside a piece past it.
    for (const c of chunks.slice(0, -1)) expect(c.text.slice(size - 1, -1).includes("\n")).toBe(false);
  });

  it("counts the rows a piece takes, long lines wrapping at 72 characters", () => {
    expect(textChunks("one\ntwo\n")[0].rows).toBe(2);
    expect(textChunks("x".repeat(150))[0].rows).toBe(3);
    expect(textChunks(lines(300), 4000).reduce((n, c) => n + c.rows, 0)).toBe(300);
  });
});
