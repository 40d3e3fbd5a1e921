// Shell plugin calls made by the page, all through the one invoke wrapper.
import { invoke } from "./shell";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  title?: string;
  filters?: DialogFilter[];
}

/** Buttons of the native message box: the system pair, or a labelled OK / Cancel pair. */
// The shell's button sets: a named set, or custom OK and Cancel labels.
export type MessageButtons = "OkCancel" | { OkCancelCustom: [string, string] };

export const dialog = {
  open: (options: OpenDialogOptions) => invoke<string | string[] | null>("plugin:dialog|open", { options }),
  save: (options: SaveDialogOptions) => invoke<string | null>("plugin:dialog|save", { options }),
  /** Answers the label of the pressed button ("Ok" / "Cancel" for the system pair). */
  message: (message: string, title: string | undefined, kind: string | undefined, buttons: MessageButtons) =>
    invoke<string>("plugin:dialog|message", dropUndefined({ message, title, kind, buttons })),
};

export const path = {
  tempDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "temp" }),
  /** The application's own cache folder: private to this user, unlike the shared temporary one. */
  appCacheDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "appCache" }),
  join: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
  basename: (p: string, ext?: string) => invoke<string>("plugin:path|basename", dropUndefined({ path: p, ext })),
};

export const fs = {
  /** Writes the whole file: the bytes travel as the raw request body. */
  writeFile: (filePath: string, bytes: Uint8Array) =>
    invoke<void>("plugin:fs|write_file", bytes, {
      headers: { path: encodeURIComponent(filePath), options: JSON.stringify({}) },
    }),
};

export const opener = {
  openUrl: (url: string) => invoke<void>("plugin:opener|open_url", { url }),
};

export const notification = {
  isPermissionGranted: () => invoke<boolean | null>("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke<string>("plugin:notification|request_permission"),
};

export const zav = {
  status: () => invoke("plugin:zav|status"),
  check: () => invoke("plugin:zav|check"),
  install: () => invoke("plugin:zav|install"),
  restart: () => invoke("plugin:zav|restart"),
  setChannel: (channel: string) => invoke("plugin:zav|set_channel", { channel }),
  aptStatus: () => invoke("plugin:zav|apt_status"),
  aptEnable: () => invoke("plugin:zav|apt_enable"),
  aptDismiss: () => invoke("plugin:zav|apt_dismiss"),
  playCheck: () => invoke("plugin:zav|play_check"),
  playStart: () => invoke("plugin:zav|play_start"),
  playComplete: () => invoke("plugin:zav|play_complete"),
};

function dropUndefined(o: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined));
}
