// The reader's side of the frame: its pane in the message slot, its badges in their place.
import { installSlots } from "../app/slots";
import { MessageView } from "./MessageView";
import { installReaderPlaces } from "./places";
import { SecurityRow } from "./SecurityRow";

export function installReader() {
  installSlots({ MessageView });
  installReaderPlaces({ securityBadges: SecurityRow });
}
