// Subscriber files: reading a CSV chosen for import (separator, quoting,
// header and columns guessed), the batches it is sent in, and the export
// written back as a file a spreadsheet opens safely.

export interface ImportRow {
  email: string;
  name?: string;
}

export interface ParsedImport {
  rows: ImportRow[];
  invalid: number;
  duplicates: number;
  emailColumn: string;
  nameColumn: string | null;
}

const EMAIL_HEADERS = ["email", "e-mail", "mail", "courriel", "adresse", "adresse email", "adresse e-mail", "email address"];
const NAME_HEADERS = ["nom", "name", "prénom", "prenom", "first name", "firstname", "nom complet", "full name", "fullname", "contact"];

export const IMPORT_BATCH = 2000;
export const IMPORT_MAX_BYTES = 5_000_000;

function unwrap(value: string): string {
  let v = value.trim();
  if (v.startsWith("<") && v.endsWith(">")) v = v.slice(1, -1).trim();
  return v;
}

const FORBIDDEN = /[\s@<>()",;:]/;

export function isAddress(value: string): boolean {
  const v = unwrap(value);
  const at = v.indexOf("@");
  if (at <= 0 || at !== v.lastIndexOf("@")) return false;
  const local = v.slice(0, at);
  const domain = v.slice(at + 1);
  if (FORBIDDEN.test(local) || FORBIDDEN.test(domain)) return false;
  const dot = domain.lastIndexOf(".");
  return dot > 0 && domain.length - dot - 1 >= 2;
}

function pickSeparator(text: string): string {
  const head = text.split(/\r\n|\r|\n/).slice(0, 5).join("\n");
  let best = ",";
  let bestCount = head.split(",").length - 1;
  for (const sep of [";", "\t"]) {
    const n = head.split(sep).length - 1;
    if (n > bestCount) {
      best = sep;
      bestCount = n;
    }
  }
  return best;
}

/** Records of fields; quoted fields may hold separators, quotes ("") and line breaks. */
export function splitCsv(text: string, sep: string): string[][] {
  const records: string[][] = [];
  let fields: string[] = [];
  let field = "";
  let i = 0;
  const endField = () => {
    fields.push(field);
    field = "";
  };
  const endRecord = () => {
    endField();
    if (fields.some((f) => f.trim() !== "")) records.push(fields);
    fields = [];
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '"' && field === "") {
      i++;
      while (i < text.length) {
        if (text[i] === '"') {
          if (text[i + 1] === '"') {
            field += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        field += text[i++];
      }
      continue;
    }
    if (c === sep) {
      endField();
      i++;
    } else if (c === "\r" || c === "\n") {
      endRecord();
      i += c === "\r" && text[i + 1] === "\n" ? 2 : 1;
    } else {
      field += c;
      i++;
    }
  }
  if (field !== "" || fields.length > 0) endRecord();
  return records;
}

export function parseSubscriberCsv(input: string): ParsedImport {
  const text = input.startsWith("\uFEFF") ? input.slice(1) : input;
  const records = splitCsv(text, pickSeparator(text));
  const first = records[0] ?? [];
  const hasHeader = records.length > 0 && !first.some(isAddress);
  const body = hasHeader ? records.slice(1) : records;
  const width = Math.max(0, ...records.map((r) => r.length));
  const header = hasHeader ? first.map((h) => h.trim().toLowerCase()) : [];
  let emailCol = hasHeader ? header.findIndex((h) => EMAIL_HEADERS.includes(h)) : -1;
  if (emailCol < 0) {
    let most = -1;
    for (let c = 0; c < width; c++) {
      const n = body.filter((r) => isAddress(r[c] ?? "")).length;
      if (n > most) {
        most = n;
        emailCol = c;
      }
    }
  }
  const nameCol = hasHeader ? header.findIndex((h, c) => c !== emailCol && NAME_HEADERS.includes(h)) : -1;
  const columnName = (c: number) => (hasHeader ? first[c].trim() : `colonne ${c + 1}`);
  const seen = new Set<string>();
  const rows: ImportRow[] = [];
  let invalid = 0;
  let duplicates = 0;
  for (const r of body) {
    const raw = r[emailCol] ?? "";
    if (!isAddress(raw)) {
      invalid++;
      continue;
    }
    const email = unwrap(raw).toLowerCase();
    if (seen.has(email)) {
      duplicates++;
      continue;
    }
    seen.add(email);
    const row: ImportRow = { email };
    if (nameCol >= 0) {
      const name = Array.from((r[nameCol] ?? "").replace(/\r\n|\r|\n/g, " ").trim()).slice(0, 120).join("");
      if (name) row.name = name;
    }
    rows.push(row);
  }
  return { rows, invalid, duplicates, emailColumn: emailCol >= 0 ? columnName(emailCol) : "", nameColumn: nameCol >= 0 ? columnName(nameCol) : null };
}

export function batches<T>(rows: T[], size = IMPORT_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < rows.length; i += size) out.push(rows.slice(i, i + size));
  return out;
}

/** A cell a spreadsheet would run as a formula is written with a leading apostrophe. */
function neutralizeCell(cell: string): string {
  return /^[=+\-@]/.test(cell) ? "'" + cell : cell;
}

/** The service's CSV with every formula-looking cell neutralized, quoting kept. */
export function safeCsv(text: string): string {
  const sep = pickSeparator(text);
  let out = "";
  let i = 0;
  let atCellStart = true;
  while (i < text.length) {
    const c = text[i];
    if (atCellStart && c === '"') {
      // A quoted cell: the apostrophe goes inside the quotes.
      let j = i + 1;
      let inner = "";
      while (j < text.length) {
        if (text[j] === '"' && text[j + 1] === '"') {
          inner += '""';
          j += 2;
          continue;
        }
        if (text[j] === '"') break;
        inner += text[j++];
      }
      out += '"' + neutralizeCell(inner) + '"';
      i = j + 1;
      atCellStart = false;
      continue;
    }
    if (atCellStart && /[=+\-@]/.test(c)) out += "'";
    out += c;
    atCellStart = c === sep || c === "\n" || c === "\r";
    i++;
  }
  return out;
}

/** The export file: a byte-order mark, then the neutralized CSV, in UTF-8. */
export function exportFileBytes(csv: string): Uint8Array {
  return new TextEncoder().encode("\uFEFF" + safeCsv(csv));
}

/** A file name from the list's name that cannot leave the chosen folder or name a device. */
export function exportFileName(listName: string): string {
  let base = listName
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, "_")
    .replace(/^[.\s]+|[.\s]+$/g, "")
    .slice(0, 100);
  if (!base || /^(con|prn|aux|nul|com\d|lpt\d)$/i.test(base)) base = "liste";
  return base + ".csv";
}
