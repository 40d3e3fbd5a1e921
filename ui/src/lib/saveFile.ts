import { dialog, fs, type DialogFilter } from "../ipc/plugins";
import { errorText } from "../ipc/failures";
import { toast } from "../stores/toasts";
import { currentTexts } from "../i18n/texts";

export type FileContent = { text: string } | { base64: string };

export interface SaveFileRequest {
  defaultName: string;
  title?: string;
  filters?: DialogFilter[];
  content: FileContent;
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

/**
 * Save dialog, then the bytes through the file-system plugin. Choosing nothing ends
 * silently ("cancelled"); success and failure each give a notice.
 */
export async function saveFile(req: SaveFileRequest): Promise<"saved" | "cancelled" | "failed"> {
  try {
    const path = await dialog.save({ defaultPath: req.defaultName, title: req.title, filters: req.filters });
    if (!path) return "cancelled";
    await fs.writeFile(path, bytesOf(req.content));
    toast(req.savedText);
    return "saved";
  } catch (e) {
    const reason = errorText(e);
    toast((req.failedText ?? currentTexts().layout.failed)(reason), { tone: "error" });
    return "failed";
  }
}
