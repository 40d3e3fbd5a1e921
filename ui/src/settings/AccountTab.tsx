// The "Corvane account" tab: the account panel, the transfer key's group and the
// personal certificates, as groups that their features fill.
import { TabGroups } from "./TabGroups";

export function AccountTab() {
  return <TabGroups tab="account" />;
}
