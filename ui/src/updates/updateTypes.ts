// The update plugin's records as the page reads them.
export interface UpdateStatus {
  version: string;
  channel: string;
  channels: string[];
  install: "appimage" | "deb" | "autre" | string;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  mandatory: boolean;
  minVersion: string | null;
  downloadSize: number | null;
  delta: boolean;
  alreadyInstalled: boolean;
}

export interface AptStatus {
  applicable: boolean;
  configured: boolean;
  dismissed: boolean;
  suite: string | null;
  configuredSuite: string | null;
  repository: string;
}

export interface UpdateProgress {
  etape: "telechargement" | "verification" | "installation" | "redemarrage";
  source?: string;
  recu: number;
  total?: number;
}

export const PROGRESS_EVENT = "zav://progression";

export function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}
