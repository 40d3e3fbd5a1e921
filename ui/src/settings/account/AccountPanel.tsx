// The Corvane account panel: sign-in (and sign-up) while signed out; the
// account, its key backup, password, export and deletion once signed in.
import { useEffect } from "react";
import { useServiceAccountStore } from "../../stores/serviceAccount";
import { AccountCard } from "./AccountCard";
import { DeleteSection, ExportSection, KeyBackupSection, PasswordSection } from "./AccountSections";
import { SignInCard } from "./SignInCard";

export function AccountPanel() {
  const loggedIn = useServiceAccountStore((s) => s.directory?.loggedIn === true);
  useEffect(() => {
    const s = useServiceAccountStore.getState();
    void s.load();
    void s.loadDirectory();
  }, []);
  if (!loggedIn) return <SignInCard />;
  return (
    <>
      <AccountCard />
      <KeyBackupSection />
      <PasswordSection />
      <ExportSection />
      <DeleteSection />
    </>
  );
}
