// The reader's side of the frame: its pane in the message slot.
import { installSlots } from "../app/slots";
import { MessageView } from "./MessageView";

export function installReader() {
  installSlots({ MessageView });
}
