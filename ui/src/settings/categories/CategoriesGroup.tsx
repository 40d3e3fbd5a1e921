// The inbox categories: the main switch, and when on, rules, smart sorting and Gmail.
import { useTexts } from "../../i18n/texts";
import { usePrefsStore } from "../../stores/prefs";
import { Card, SettingsGroup } from "../Group";
import { GmailSection } from "./GmailSection";
import { RulesSection } from "./RulesSection";
import { SmartSection } from "./SmartSection";

export function CategoriesGroup() {
  const t = useTexts().mail.categories;
  const on = usePrefsStore((s) => s.inboxCategories);
  return (
    <SettingsGroup title={t.settingTitle}>
      <Card>
        <label className="flex items-start gap-2 text-[13px]">
          <input type="checkbox" checked={on} onChange={(e) => usePrefsStore.getState().setInboxCategories(e.target.checked)} />
          <span>
            {t.settingLabel}
            <span className="block text-[12px] text-[color:var(--text-tertiary)]">{t.settingHint}</span>
          </span>
        </label>
      </Card>
      {on && (
        <>
          <RulesSection />
          <SmartSection />
          <GmailSection />
        </>
      )}
    </SettingsGroup>
  );
}
