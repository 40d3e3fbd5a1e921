// The reader in the message slot, its code loaded when a message first opens (or ahead,
// once the first screen is drawn).
import { deferredView } from "../app/deferredView";
import { installSlots } from "../app/slots";
import { useMailStore } from "../stores/mail";
import { ReaderArriving, ReaderEmpty } from "./ReaderEmpty";

const reader = deferredView(
  () =>
    import("./install").then((m) => {
      m.installReaderExtras();
      return m.MessageView;
    }),
  {
    useShown: () => useMailStore((s) => s.currentEmail !== null || s.loadingEmail),
    Idle: ReaderEmpty,
    Loading: ReaderArriving,
  },
);

export const preloadReader = reader.preload;

export function installDeferredReader() {
  installSlots({ MessageView: reader.View });
}
