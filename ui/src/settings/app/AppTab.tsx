// The application tab: its groups as the list others add cards to.
import { useTexts } from "../../i18n/texts";
import { SettingsGroup } from "../Group";
import { appGroups } from "./appGroups";

export function AppTab() {
  const texts = useTexts();
  return (
    <div>
      {appGroups
        .filter((g) => g.cards.length > 0 && (g.shown ? g.shown() : true))
        .map((g) => (
          <SettingsGroup key={g.id} title={g.title(texts)}>
            {g.cards.map((Card, i) => (
              <Card key={i} />
            ))}
          </SettingsGroup>
        ))}
    </div>
  );
}
