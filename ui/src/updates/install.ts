// The update and repository banners, first in the root's banner strip.
import { installBanner } from "../app/slots";
import { AptBanner } from "./AptBanner";
import { UpdateBanner } from "./UpdateBanner";

export function installUpdates() {
  installBanner(UpdateBanner);
  installBanner(AptBanner);
}
