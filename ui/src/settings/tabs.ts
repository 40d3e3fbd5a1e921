// The tabs of the settings dialog, in their order. Each feature adds its own entry.
import type { ComponentType } from "react";
import type { LucideIcon } from "lucide-react";
import type { Dictionary } from "../i18n/texts";

export interface SettingsTab {
  id: string;
  icon: LucideIcon;
  label: (t: Dictionary) => string;
  hint: (t: Dictionary) => string;
  Content: ComponentType;
}

export const settingsTabs: SettingsTab[] = [];

/** Places a tab by the fixed order of ids; a tab of an id already present replaces it. */
export const TAB_ORDER = ["mail", "account", "contacts", "lists", "privacy", "app"];

export function installSettingsTab(tab: SettingsTab) {
  const rest = settingsTabs.filter((t) => t.id !== tab.id);
  rest.push(tab);
  const rank = (id: string) => {
    const i = TAB_ORDER.indexOf(id);
    return i < 0 ? TAB_ORDER.length : i;
  };
  rest.sort((a, b) => rank(a.id) - rank(b.id));
  settingsTabs.splice(0, settingsTabs.length, ...rest);
}
