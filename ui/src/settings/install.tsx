// The settings dialog in its slot, with the tabs whose panels exist.
import { AtSign, BookUser, Lock, Mails, Settings2, ShieldCheck } from "lucide-react";
import { installBanner, installSlots } from "../app/slots";
import { CrashQuestionBanner } from "../crash/CrashQuestionBanner";
import { LanguagePicker } from "../i18n/LanguagePicker";
import { isDesktop } from "../ipc/shell";
import { Card } from "./Group";
import { AppTab } from "./app/AppTab";
import { addAppCard, installAppGroup } from "./app/appGroups";
import { ServiceAddress } from "./app/ServiceAddress";
import { CacheCard, SearchIndexCard } from "./app/StorageCards";
import { UpdatesPanel } from "./app/UpdatesPanel";
import { PrivacyTab } from "./privacy/PrivacyTab";
import { AccountTab } from "./AccountTab";
import { AccountPanel } from "./account/AccountPanel";
import { DirectoryCard } from "./account/DirectoryCard";
import { ServiceStatus } from "./account/ServiceStatus";
import { CertificatesGroup } from "./certificates/CertificatesGroup";
import { DevicesPanel } from "./devices/DevicesPanel";
import { AccountKeyPanel } from "./transfer/AccountKeyPanel";
import { ContactsTab } from "./contacts/ContactsTab";
import { ListsPanel } from "./lists/ListsPanel";
import { MailTab } from "./mail/MailTab";
import { SettingsDialog } from "./SettingsDialog";
import { installTabGroupItem } from "./tabGroups";
import { installSettingsTab } from "./tabs";

export { SettingsDialog };

/** The tabs, their groups and cards, as the dialog lists them. */
export function installSettingsTabs() {
  installSettingsTab({ id: "mail", icon: AtSign, label: (t) => t.settings.tabs.mail.label, hint: (t) => t.settings.tabs.mail.hint, Content: MailTab });
  installSettingsTab({ id: "account", icon: ShieldCheck, label: (t) => t.settings.tabs.account.label, hint: (t) => t.settings.tabs.account.hint, Content: AccountTab });
  installSettingsTab({ id: "contacts", icon: BookUser, label: (t) => t.settings.tabs.contacts.label, hint: (t) => t.settings.tabs.contacts.hint, Content: ContactsTab });
  installSettingsTab({ id: "lists", icon: Mails, label: (t) => t.settings.tabs.lists.label, hint: (t) => t.settings.tabs.lists.hint, Content: ListsPanel });
  installSettingsTab({ id: "privacy", icon: Lock, label: (t) => t.settings.tabs.privacy.label, hint: (t) => t.settings.tabs.privacy.hint, Content: PrivacyTab });
  installSettingsTab({ id: "app", icon: Settings2, label: (t) => t.settings.tabs.app.label, hint: (t) => t.settings.tabs.app.hint, Content: AppTab });
  installTabGroupItem("account", "account", { id: "panel", Content: AccountPanel });
  installTabGroupItem("account", "service", { id: "service", Content: ServiceStatus });
  installTabGroupItem("account", "veltatransfert", { id: "account-key", Content: AccountKeyPanel });
  installTabGroupItem("account", "certificates", { id: "certificates", Content: CertificatesGroup });
  installTabGroupItem("account", "devices", { id: "devices", Content: DevicesPanel });
  installAppGroup({ id: "language", title: (t) => t.language.title, cards: [LanguageCard] });
  installAppGroup({ id: "storage", title: (t) => t.settings.groups.storage, cards: [SearchIndexCard, CacheCard] });
  installAppGroup({ id: "updates", title: (t) => t.settings.groups.updates, cards: [UpdatesPanel], shown: () => isDesktop() });
  installAppGroup({ id: "advanced", title: (t) => t.settings.groups.advanced, cards: [ServiceAddress] });
  // The directory's address goes below the service settings.
  addAppCard("advanced", DirectoryCard);
}

export function installSettings() {
  installSettingsTabs();
  installBanner(CrashQuestionBanner);
  installSlots({ SettingsDialog });
}

function LanguageCard() {
  return (
    <Card>
      <LanguagePicker />
    </Card>
  );
}
