// Draws a tab as its filled groups, each with the items installed into it.
import { useTexts } from "../i18n/texts";
import { SettingsGroup } from "./Group";
import { filledTabGroups } from "./tabGroups";

export function TabGroups({ tab }: { tab: string }) {
  const texts = useTexts();
  return (
    <>
      {/* Each group is marked, so the dialog can open the tab at it. */}
      {filledTabGroups(tab).map(({ def, items }) => (
        <div key={def.id} data-settings-section={def.id}>
          {def.title ? (
            <SettingsGroup title={def.title(texts)}>
              {items.map((x) => (
                <x.Content key={x.id} />
              ))}
            </SettingsGroup>
          ) : (
            items.map((x) => <x.Content key={x.id} />)
          )}
        </div>
      ))}
    </>
  );
}
