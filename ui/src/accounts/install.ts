// The account feature's side of the frame: set-up, adding, account settings and the banners.
import { installSlots } from "../app/slots";
import { AddAccountDialog } from "./AddAccountDialog";
import { SetupView } from "./SetupView";

export function installAccounts() {
  installSlots({ SetupView, AddAccountDialog });
}
