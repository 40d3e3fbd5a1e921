// The account feature's side of the frame: set-up, adding, account settings and the banners.
import { installBanner, installSlots } from "../app/slots";
import { AccountSettingsDialog } from "./AccountSettingsDialog";
import { AddAccountDialog } from "./AddAccountDialog";
import { ReauthBanners } from "./ReauthBanners";
import { SetupView } from "./SetupView";

export function installAccounts() {
  installSlots({ SetupView, AddAccountDialog, AccountSettingsDialog });
  installBanner(ReauthBanners);
}
