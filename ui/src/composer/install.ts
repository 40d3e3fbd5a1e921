// The composer's side of the frame: its window in the composer slot, the quick replies
// in the reader's place for them.
import { installSlots } from "../app/slots";
import { installReaderPlaces } from "../reader/places";
import { ComposerSlot } from "./Composer";
import { QuickReplies } from "./QuickReplies";

export function installComposer() {
  installSlots({ Composer: ComposerSlot });
  installReaderPlaces({ quickReplies: QuickReplies });
}
