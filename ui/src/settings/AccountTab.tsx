// The "Corvane account" tab: the service's state, then the personal certificates.
import { useTexts } from "../i18n/texts";
import { ServiceStatus } from "./account/ServiceStatus";
import { CertificatesGroup } from "./certificates/CertificatesGroup";
import { SettingsGroup } from "./Group";

export function AccountTab() {
  const t = useTexts().settings.groups;
  return (
    <>
      <SettingsGroup title={t.service}>
        <ServiceStatus />
      </SettingsGroup>
      <CertificatesGroup />
    </>
  );
}
