// The "Email addresses" tab: accounts, quick replies, conversations, categories, labels.
import { CategoriesGroup } from "../categories/CategoriesGroup";
import { AccountsGroup } from "./AccountsGroup";
import { ConversationsGroup } from "./ConversationsGroup";
import { LabelsGroup } from "./LabelsGroup";
import { QuickRepliesGroup } from "./QuickRepliesGroup";

export function MailTab() {
  return (
    <>
      <AccountsGroup />
      <QuickRepliesGroup />
      <ConversationsGroup />
      <CategoriesGroup />
      <LabelsGroup />
    </>
  );
}
