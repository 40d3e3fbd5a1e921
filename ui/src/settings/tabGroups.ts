// The groups a settings tab shows, in a fixed order per tab, each filled by the
// features that install items into it: a feature adds its card to a group without
// the tab knowing the feature.
import type { ComponentType } from "react";
import type { Dictionary } from "../i18n/texts";

export interface TabGroupItem {
  id: string;
  Content: ComponentType;
}

export interface TabGroupDef {
  id: string;
  /** The group's heading; null when its one item draws its own group. */
  title: ((t: Dictionary) => string) | null;
}

/** The groups of each tab, top to bottom. */
export const TAB_GROUPS: Record<string, TabGroupDef[]> = {
  account: [
    { id: "account", title: (t) => t.settings.groups.account },
    { id: "service", title: (t) => t.settings.groups.service },
    { id: "veltatransfert", title: () => "VeltaTransfert" },
    { id: "certificates", title: null },
    { id: "devices", title: (t) => t.settings.groups.devices },
  ],
};

const items = new Map<string, TabGroupItem[]>();
const key = (tab: string, group: string) => `${tab}/${group}`;

/** Adds an item to a tab's group, after the ones already there; an item of the same id replaces it. */
export function installTabGroupItem(tab: string, group: string, item: TabGroupItem) {
  const list = (items.get(key(tab, group)) ?? []).filter((x) => x.id !== item.id);
  list.push(item);
  items.set(key(tab, group), list);
}

export function tabGroupItems(tab: string, group: string): TabGroupItem[] {
  return items.get(key(tab, group)) ?? [];
}

/** The groups of a tab that hold at least one item, in the tab's order. */
export function filledTabGroups(tab: string): { def: TabGroupDef; items: TabGroupItem[] }[] {
  return (TAB_GROUPS[tab] ?? []).map((def) => ({ def, items: tabGroupItems(tab, def.id) })).filter((g) => g.items.length > 0);
}
