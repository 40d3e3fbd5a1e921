// The views that the mailbox, reader, composer, account and settings features provide.
// The frame lays them out; each feature installs its component at start. The set-up
// stand-in keeps the frame usable on its own.
import type { ComponentType } from "react";
import { useTexts } from "../i18n/texts";
import { AppIcon } from "./AppIcon";

export interface Slots {
  SetupView: ComponentType;
  SideNav: ComponentType;
  Header: ComponentType;
  /** The banners of updates, repository proposal, phone updates, account problems and crash-report consent, in order. */
  Banners: ComponentType[];
  MessageList: ComponentType;
  UnifiedList: ComponentType;
  MessageView: ComponentType;
  Composer: ComponentType;
  AddAccountDialog: ComponentType;
  AccountSettingsDialog: ComponentType;
  SettingsDialog: ComponentType;
}

const Nothing = () => null;

// Without accounts the root shows the set-up view: a blank window until the account
// feature installs its own would look like a failed start.
function StandInSetup() {
  const t = useTexts().setup;
  return (
    <main data-view="setup" className="flex h-full flex-col items-center justify-center gap-4 bg-canvas px-6 text-center">
      <AppIcon size={56} />
      <h1 className="text-[20px] font-extrabold text-[color:var(--text-primary)]">{t.welcomeTitle}</h1>
      <p className="max-w-md text-[13px] text-[color:var(--text-secondary)]">{t.welcomeBody}</p>
    </main>
  );
}

export const slots: Slots = {
  SetupView: StandInSetup,
  SideNav: Nothing,
  Header: Nothing,
  Banners: [],
  MessageList: Nothing,
  UnifiedList: Nothing,
  MessageView: Nothing,
  Composer: Nothing,
  AddAccountDialog: Nothing,
  AccountSettingsDialog: Nothing,
  SettingsDialog: Nothing,
};

const standIns: Slots = { ...slots, Banners: [] };

/** Whether a feature has installed its own view in that slot (a button opening a stand-in would do nothing). */
export function slotInstalled(name: keyof Slots): boolean {
  return slots[name] !== standIns[name];
}

export function installSlots(partial: Partial<Slots>) {
  Object.assign(slots, partial);
}

/** Each feature adds its banner to the strip; a second install of the same one is ignored. */
export function installBanner(banner: ComponentType) {
  if (!slots.Banners.includes(banner)) slots.Banners = [...slots.Banners, banner];
}
