import { dialog, fs, type DialogFilter } from "../ipc/plugins";
import { errorText } from "../ipc/failures";
import { toast } from "../stores/toasts";
import { currentTexts } from "../i18n/texts";

export type FileContent = { text: string } | { base64: string };

export interface SaveFileRequest {
  /** Proposed name; reduced to a safe file name, since it often comes from a sender. */
  defaultName: string;
  title?: string;
  filters?: DialogFilter[];
  /** The bytes, or how to get them once a path is chosen (a download, say). */
  content: FileContent | (() => Promise<FileContent>);
  /** Notice after a successful write. */
  savedText: string;
  /** Notice after a failure; "Failed: " and the reason when left out. */
  failedText?: (reason: string) => string;
}

export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function bytesOf(content: FileContent): Uint8Array {
  return "text" in content ? new TextEncoder().encode(content.text) : base64ToBytes(content.base64);
}

const MAX_NAME = 200;

/**
 * A default name that cannot steer the dialog elsewhere: the last path segment only,
 * separators and control characters replaced, no leading dots (hidden files, ".."),
 * capped in length with the extension kept.
 */
export function safeFileName(name: string, fallback = "file"): string {
  const last = name.split(/[/\\]/).filter((p) => p !== "").pop() ?? "";
  // eslint-disable-next-line no-control-regex
  let out = last.replace(/[\u0000-\u001f\u007f-\u009f:*?"<>|]/g, "_").replace(/^[.\s]+/, "").trim();
  if (out === "" || /^_+$/.test(out)) out = fallback;
  if ([...out].length > MAX_NAME) {
    const dot = out.lastIndexOf(".");
    const ext = dot > 0 && out.length - dot <= 16 ? out.slice(dot) : "";
    out = [...out.slice(0, out.length - ext.length)].slice(0, MAX_NAME - ext.length).join("") + ext;
  }
  return out;
}

/**
 * Save dialog, then the bytes through the file-system plugin. Choosing nothing ends
 * silently ("cancelled"); success and failure each give a notice.
 */
export async function saveFile(req: SaveFileRequest): Promise<"saved" | "cancelled" | "failed"> {
  try {
    const path = await dialog.save({ defaultPath: safeFileName(req.defaultName), title: req.title, filters: req.filters });
    if (!path) return "cancelled";
    const content = typeof req.content === "function" ? await req.content() : req.content;
    await fs.writeFile(path, bytesOf(content));
    toast(req.savedText);
    return "saved";
  } catch (e) {
    const reason = errorText(e);
    toast((req.failedText ?? currentTexts().layout.failed)(reason), { tone: "error" });
    return "failed";
  }
}
