// The settings dialog in its slot, its code (every tab) loaded the first time it opens;
// the crash-report question stays in the first screen's banner strip.
import { deferredView } from "../app/deferredView";
import { installBanner, installSlots } from "../app/slots";
import { CrashQuestionBanner } from "../crash/CrashQuestionBanner";
import { useUiStore } from "../stores/ui";

const dialog = deferredView(
  () =>
    import("./install").then((m) => {
      m.installSettingsTabs();
      return m.SettingsDialog;
    }),
  { useShown: () => useUiStore((s) => s.settingsOpen) },
);

export const preloadSettings = dialog.preload;

export function installDeferredSettings() {
  installBanner(CrashQuestionBanner);
  installSlots({ SettingsDialog: dialog.View });
}
