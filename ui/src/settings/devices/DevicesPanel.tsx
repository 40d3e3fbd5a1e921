// The "Devices" group of the account tab: settings sync, adding a device,
// browser access, and setting this device up from another one.
import { useEffect } from "react";
import { Smartphone } from "lucide-react";
import { useTexts } from "../../i18n/texts";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { Card } from "../Group";
import { AddDeviceSection } from "./AddDeviceSection";
import { BrowserAccessSection } from "./BrowserAccessSection";
import { JoinForm } from "./JoinForm";
import { SyncSection } from "./SyncSection";

export function DevicesPanel() {
  const t = useTexts().devices;
  const loggedIn = useServiceAccountStore((s) => s.directory?.loggedIn ?? false);
  useEffect(() => {
    void useServiceAccountStore.getState().loadDirectory();
  }, []);
  return (
    <>
      <SyncSection />
      <AddDeviceSection loggedIn={loggedIn} />
      <BrowserAccessSection loggedIn={loggedIn} />
      <Card>
        <h5 className="mb-1 flex items-center gap-2 text-[14px] font-semibold">
          <Smartphone size={15} aria-hidden />
          {t.joinTitle}
        </h5>
        <p className="mb-2 text-[12.5px] text-[color:var(--text-secondary)]">{t.joinIntro}</p>
        <JoinForm />
      </Card>
    </>
  );
}
