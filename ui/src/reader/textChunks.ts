// A long plain-text body is laid out in pieces the engine may skip while they are out of
// sight (content-visibility): an 80 KB mail took about 90 ms to lay out whole, 2 ms in pieces,
// and a held key that shows mails on its way waited for each. The pieces end at line ends, so
// the text, its lines and what a selection copies are the same.

/** Texts up to this length are one piece. */
export const CHUNK_CHARS = 4000;

export interface TextChunk {
  text: string;
  /** The lines the piece takes at the reader's width (72 characters), for its size while skipped. */
  rows: number;
}

const READER_COLUMNS = 72;

function rowsOf(text: string): number {
  let rows = 0;
  for (const line of text.split("\n")) rows += Math.max(1, Math.ceil(line.length / READER_COLUMNS));
  return text.endsWith("\n") ? rows - 1 : rows;
}

/** The text cut after a line end once a piece reaches `size` characters; a line longer than that stays whole. */
export function textChunks(text: string, size = CHUNK_CHARS): TextChunk[] {
  if (text.length <= size) return [{ text, rows: rowsOf(text) }];
  const chunks: TextChunk[] = [];
  let start = 0;
  while (start < text.length) {
    let end = text.length;
    if (text.length - start > size) {
      const cut = text.indexOf("\n", start + size - 1);
      if (cut !== -1) end = cut + 1;
    }
    const piece = text.slice(start, end);
    chunks.push({ text: piece, rows: rowsOf(piece) });
    start = end;
  }
  return chunks;
}
