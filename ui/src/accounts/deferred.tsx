// The account views in their slots, each loaded the first time it shows: set-up only on
// a first start, the dialogs only when asked for. The sign-in banners stay in the first
// screen's banner strip.
import { AppIcon } from "../app/AppIcon";
import { deferredView } from "../app/deferredView";
import { installBanner, installSlots } from "../app/slots";
import { useUiStore } from "../stores/ui";
import { ReauthBanners } from "./ReauthBanners";

// The root's own splash, kept while the set-up view's code arrives.
function Splash() {
  return (
    <div className="flex h-full items-center justify-center bg-canvas">
      <AppIcon size={56} />
    </div>
  );
}

const setup = deferredView(() => import("./SetupView").then((m) => m.SetupView), { Loading: Splash });
const adding = deferredView(() => import("./AddAccountDialog").then((m) => m.AddAccountDialog));
const settings = deferredView(() => import("./AccountSettingsDialog").then((m) => m.AccountSettingsDialog), {
  useShown: () => useUiStore((s) => s.settingsAccountId !== null),
});

export function installDeferredAccounts() {
  installSlots({ SetupView: setup.View, AddAccountDialog: adding.View, AccountSettingsDialog: settings.View });
  installBanner(ReauthBanners);
}
