// The "app" tab: the application's own settings, as groups that their features fill.
import { TabGroups } from "./TabGroups";

export function AppTab() {
  return <TabGroups tab="app" />;
}
