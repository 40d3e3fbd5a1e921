import { dialog, type MessageButtons } from "../ipc/plugins";

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** Native OK / Cancel box; true exactly when the OK button was pressed (a box that cannot show is no OK). */
export async function confirm(message: string, titleOrOptions?: string | ConfirmOptions): Promise<boolean> {
  const o: ConfirmOptions = typeof titleOrOptions === "string" ? { title: titleOrOptions } : (titleOrOptions ?? {});
  const custom = o.okLabel !== undefined || o.cancelLabel !== undefined;
  const ok = o.okLabel ?? "Ok";
  const buttons: MessageButtons = custom ? { OkCancelCustom: [ok, o.cancelLabel ?? "Cancel"] } : "OkCancel";
  try {
    return (await dialog.message(message, o.title, o.kind, buttons)) === ok;
  } catch (e) {
    console.warn("confirmation box unavailable", e);
    return false;
  }
}
