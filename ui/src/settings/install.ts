// The settings dialog in its slot, with the tabs whose panels exist.
import { AtSign, BookUser, Mails, Settings2, ShieldCheck } from "lucide-react";
import { installSlots } from "../app/slots";
import { AccountTab } from "./AccountTab";
import { DirectoryCard } from "./account/DirectoryCard";
import { AppTab } from "./AppTab";
import { CertificatesGroup } from "./certificates/CertificatesGroup";
import { ContactsTab } from "./contacts/ContactsTab";
import { ListsPanel } from "./lists/ListsPanel";
import { MailTab } from "./mail/MailTab";
import { SettingsDialog } from "./SettingsDialog";
import { installTabGroupItem } from "./tabGroups";
import { installSettingsTab } from "./tabs";

export function installSettings() {
  installSettingsTab({ id: "mail", icon: AtSign, label: (t) => t.settings.tabs.mail.label, hint: (t) => t.settings.tabs.mail.hint, Content: MailTab });
  installSettingsTab({ id: "account", icon: ShieldCheck, label: (t) => t.settings.tabs.account.label, hint: (t) => t.settings.tabs.account.hint, Content: AccountTab });
  installSettingsTab({ id: "contacts", icon: BookUser, label: (t) => t.settings.tabs.contacts.label, hint: (t) => t.settings.tabs.contacts.hint, Content: ContactsTab });
  installSettingsTab({ id: "lists", icon: Mails, label: (t) => t.settings.tabs.lists.label, hint: (t) => t.settings.tabs.lists.hint, Content: ListsPanel });
  installSettingsTab({ id: "app", icon: Settings2, label: (t) => t.settings.tabs.app.label, hint: (t) => t.settings.tabs.app.hint, Content: AppTab });
  installTabGroupItem("account", "certificates", { id: "certificates", Content: CertificatesGroup });
  installTabGroupItem("app", "advanced", { id: "directory", Content: DirectoryCard });
  installSlots({ SettingsDialog });
}
