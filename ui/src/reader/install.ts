// The reader's side of the frame: its pane in the message slot, its badges and extras in their places.
import { installSlots } from "../app/slots";
import { AttachmentList } from "./AttachmentList";
import { CalendarCard } from "./CalendarCard";
import { ConversationView } from "./ConversationView";
import { DigestView } from "./DigestView";
import { EnclosedMessages } from "./EnclosedMessages";
import { MessageView } from "./MessageView";
import { OnlineAttachments } from "./OnlineAttachments";
import { installReaderPlaces } from "./places";
import { ReactionsWrapper } from "./Reactions";
import { ReadReceiptPrompt } from "./ReadReceiptPrompt";
import { SecurityRow } from "./SecurityRow";
import { ThreadNavigator } from "./ThreadNavigator";
import { TransferCards } from "./TransferCards";

export { MessageView };

/** The reader's own extras around a message. */
export function installReaderExtras() {
  installReaderPlaces({
    securityBadges: SecurityRow,
    threadNavigator: ThreadNavigator,
    conversation: ConversationView,
    readReceiptPrompt: ReadReceiptPrompt,
    calendarCard: CalendarCard,
    reactions: ReactionsWrapper,
    transferCards: TransferCards,
    attachments: AttachmentList,
    digest: DigestView,
    enclosedMessages: EnclosedMessages,
    onlineAttachments: OnlineAttachments,
  });
}

export function installReader() {
  installSlots({ MessageView });
  installReaderExtras();
}
