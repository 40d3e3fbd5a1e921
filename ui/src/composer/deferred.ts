// The composer's window and its quick replies under a message, their code loaded the
// first time they show (or ahead, once the first screen is drawn).
import { deferredView } from "../app/deferredView";
import { installSlots } from "../app/slots";
import { installReaderPlaces, type PlaceProps } from "../reader/places";

const composer = deferredView(() => import("./Composer").then((m) => m.ComposerSlot));
const quickReplies = deferredView<PlaceProps>(() => import("./QuickReplies").then((m) => m.QuickReplies));

export const preloadComposer = () => Promise.all([composer.preload(), quickReplies.preload()]);

export function installDeferredComposer() {
  installSlots({ Composer: composer.View });
  installReaderPlaces({ quickReplies: quickReplies.View });
}
