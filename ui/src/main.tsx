import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installDeferredAccounts } from "./accounts/deferred";
import { installInsets } from "./app/insets";
import { installDeferredComposer, preloadComposer } from "./composer/deferred";
import { installMailPorts } from "./mail/install";
import { installMailbox } from "./mailbox/install";
import { installDeferredReader, preloadReader } from "./reader/deferred";
import { installDeferredSettings } from "./settings/deferred";
import { installUpdates } from "./updates/install";
import { boot } from "./startup/boot";
import { askTextFont } from "./styles/fonts";
import "./styles/index.css";

// The reader and the composer are the next things a user reaches for: their code is read
// once the first screen had its time.
const PRELOAD_AFTER_MS = 2000;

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
  window.setTimeout(() => {
    void preloadReader();
    void preloadComposer();
  }, PRELOAD_AFTER_MS);
});
