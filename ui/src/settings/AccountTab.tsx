// The "Corvane account" tab; for now it holds the personal certificates.
import { CertificatesGroup } from "./certificates/CertificatesGroup";

export function AccountTab() {
  return <CertificatesGroup />;
}
