// The places of the reader's content column that other features fill: each stays empty
// until its feature installs a view there.
import type { ComponentType, ReactNode } from "react";
import type { EmailDetail } from "../mailbox/types";

export interface PlaceProps {
  message: EmailDetail;
  accountId: string;
  folder: string;
}

export interface ReaderPlaces {
  threadNavigator: ComponentType<PlaceProps> | null;
  securityBadges: ComponentType<PlaceProps> | null;
  readReceiptPrompt: ComponentType<PlaceProps> | null;
  deliveryStatus: ComponentType<PlaceProps> | null;
  calendarCard: ComponentType<PlaceProps> | null;
  transferCards: ComponentType<PlaceProps> | null;
  attachments: ComponentType<PlaceProps> | null;
  /** Wraps the body (reactions); receives the body as its children. */
  reactions: ComponentType<PlaceProps & { children: ReactNode }> | null;
  digest: ComponentType<PlaceProps> | null;
  enclosedMessages: ComponentType<PlaceProps> | null;
  onlineAttachments: ComponentType<PlaceProps> | null;
  quickReplies: ComponentType<PlaceProps> | null;
  /** Wraps the message block as the current bubble of a conversation. */
  conversation: ComponentType<PlaceProps & { children: ReactNode }> | null;
}

export const readerPlaces: ReaderPlaces = {
  threadNavigator: null,
  securityBadges: null,
  readReceiptPrompt: null,
  deliveryStatus: null,
  calendarCard: null,
  transferCards: null,
  attachments: null,
  reactions: null,
  digest: null,
  enclosedMessages: null,
  onlineAttachments: null,
  quickReplies: null,
  conversation: null,
};

export function installReaderPlaces(partial: Partial<ReaderPlaces>) {
  Object.assign(readerPlaces, partial);
}
