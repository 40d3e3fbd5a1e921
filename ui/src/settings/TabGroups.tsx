// Draws a tab as its filled groups, each with the items installed into it.
import { useTexts } from "../i18n/texts";
import { SettingsGroup } from "./Group";
import { filledTabGroups } from "./tabGroups";

export function TabGroups({ tab }: { tab: string }) {
  const texts = useTexts();
  return (
    <>
      {filledTabGroups(tab).map(({ def, items }) =>
        def.title ? (
          <SettingsGroup key={def.id} title={def.title(texts)}>
            {items.map((x) => (
              <x.Content key={x.id} />
            ))}
          </SettingsGroup>
        ) : (
          items.map((x) => <x.Content key={x.id} />)
        ),
      )}
    </>
  );
}
