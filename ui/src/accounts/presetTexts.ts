import type { Dictionary } from "../i18n/texts";
import type { ProviderPreset } from "./servers";

export function presetLabel(preset: ProviderPreset, texts: Dictionary): string {
  return preset.labelKey ? texts.lib.providers[preset.labelKey] : preset.label;
}

export function presetNotes(preset: ProviderPreset | null, texts: Dictionary): string | null {
  return preset?.notes ? texts.lib.providers[preset.notes] : null;
}
