// The groups of the application tab, in order, and the cards in each: a feature adds
// its card to a group (the directory settings add theirs to "Advanced").
import type { ComponentType } from "react";
import type { Dictionary } from "../../i18n/texts";

export interface AppGroup {
  id: string;
  title: (t: Dictionary) => string;
  cards: ComponentType[];
  /** Shown only where it applies (the updates group on desktop). */
  shown?: () => boolean;
}

export const appGroups: AppGroup[] = [];

export function installAppGroup(group: AppGroup) {
  const at = appGroups.findIndex((g) => g.id === group.id);
  if (at < 0) appGroups.push(group);
  else appGroups[at] = { ...group, cards: [...appGroups[at].cards, ...group.cards.filter((c) => !appGroups[at].cards.includes(c))] };
}

/** Adds a card at the end of a group; a group not installed yet is created empty-titled and named later. */
export function addAppCard(groupId: string, card: ComponentType) {
  const group = appGroups.find((g) => g.id === groupId);
  if (group) {
    if (!group.cards.includes(card)) group.cards.push(card);
  } else {
    appGroups.push({ id: groupId, title: () => groupId, cards: [card] });
  }
}
