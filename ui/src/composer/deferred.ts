// The composer's window and its quick replies under a message, their code loaded the
// first time they show (or ahead, once the first screen is drawn).
import { deferredView } from "../app/deferredView";
import { installSlots } from "../app/slots";
import { installReaderPlaces, type PlaceProps } from "../reader/places";
import { CatchTypedAhead, withTypedAhead, type TypedAheadProps } from "./typedAhead";

const composer = deferredView<TypedAheadProps>(() => import("./Composer").then((m) => m.ComposerSlot), {
  Loading: CatchTypedAhead,
});
const quickReplies = deferredView<PlaceProps>(() => import("./QuickReplies").then((m) => m.QuickReplies));

export const preloadComposer = () => Promise.all([composer.preload(), quickReplies.preload()]);

export function installDeferredComposer() {
  installSlots({ Composer: withTypedAhead(composer.View) });
  installReaderPlaces({ quickReplies: quickReplies.View });
}
