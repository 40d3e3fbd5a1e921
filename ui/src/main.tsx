import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installDeferredAccounts } from "./accounts/deferred";
import { afterFirstScreen } from "./app/firstScreen";
import { installInsets } from "./app/insets";
import { installDeferredComposer, preloadComposer } from "./composer/deferred";
import { installMailPorts } from "./mail/install";
import { installMailbox } from "./mailbox/install";
import { installDeferredReader, preloadReader } from "./reader/deferred";
import { installDeferredSettings, preloadSettings } from "./settings/deferred";
import { loadAllDictionaries } from "./i18n/texts";
import { installUpdates } from "./updates/install";
import { boot } from "./startup/boot";
import { askTextFont } from "./styles/fonts";
import "./styles/index.css";

askTextFont();
installInsets();
installMailPorts();
installMailbox();
installDeferredReader();
installDeferredComposer();
installUpdates();
installDeferredAccounts();
installDeferredSettings();
const root = createRoot(document.getElementById("root")!);
void boot((node) => root.render(<StrictMode>{node}</StrictMode>)).then((status) => {
  if (status.error) return;
  // What the first script leaves out is read once the first screen is painted, so that
  // a message, Compose, Settings or another language opened right after opens at once.
  void afterFirstScreen().then(() =>
    Promise.all([preloadReader(), preloadComposer(), preloadSettings(), loadAllDictionaries()]).catch(
      () => undefined,
    ),
  );
});
