import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installAccounts } from "./accounts/install";
import { installInsets } from "./app/insets";
import { installMailPorts } from "./mail/install";
import { installMailbox } from "./mailbox/install";
import { installReader } from "./reader/install";
import { installSettings } from "./settings/install";
import { boot } from "./startup/boot";
import "./styles/index.css";

installInsets();
installMailPorts();
installMailbox();
installReader();
installAccounts();
installSettings();
const root = createRoot(document.getElementById("root")!);
void boot((node) => root.render(<StrictMode>{node}</StrictMode>));
