// The "Corvane account" tab: the account panel, the service's state, the
// transfer key's group, the personal certificates and the devices, as groups
// that their features fill.
import { TabGroups } from "./TabGroups";

export function AccountTab() {
  return <TabGroups tab="account" />;
}
