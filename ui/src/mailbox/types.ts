// The records of the mailbox as the back end answers them (the fields the views read).

export type FolderRole = "inbox" | "sent" | "drafts" | "trash" | "spam" | "archive" | "other";

export interface Folder {
  name: string;
  displayName: string;
  role: FolderRole | string;
  unread: number;
  selectable?: boolean;
  [field: string]: unknown;
}

export type AutoKind = "receipt" | "reaction" | "calendar-reply" | "autoreply" | "dsn";

export interface MessageSummary {
  uid: number;
  folder?: string;
  seen: boolean;
  flagged: boolean;
  answered?: boolean;
  forwarded?: boolean;
  hasAttachments?: boolean;
  fromName?: string | null;
  fromAddr?: string | null;
  subject?: string | null;
  snippet?: string | null;
  receivedAt?: number | null;
  messageId?: string | null;
  inReplyTo?: string | null;
  references?: string[] | null;
  threadId?: string | null;
  threadSize?: number | null;
  category?: string | null;
  labels?: string[] | null;
  priority?: string | null;
  expires?: number | null;
  kind?: AutoKind | string | null;
  /** Other copies of the same message (a conversation member seen in several folders). */
  copies?: { folder: string; uid: number }[] | null;
  [field: string]: unknown;
}

export interface UnifiedItem extends MessageSummary {
  folder: string;
  accountId: string;
  accountEmail: string;
  accountColor: string;
  key: string;
}

/** The full message as "fetch_email" answers it; the reader defines the rest of its fields. */
export interface EmailDetail {
  uid: number;
  folder?: string;
  seen?: boolean;
  flagged?: boolean;
  [field: string]: unknown;
}

export interface SearchHit {
  accountId: string;
  folder: string;
  uid: number;
  threadId?: string | null;
  messageId?: string | null;
  fromName?: string | null;
  fromAddr?: string | null;
  subject?: string | null;
  snippet?: string | null;
  receivedAt?: number | null;
  hasAttachments?: boolean;
  matchedBy?: "fts" | "vec" | "both" | string;
}

export interface ThreadHead {
  latest: MessageSummary;
  participants: { name?: string | null; addr?: string | null }[];
}

export function unifiedKey(accountId: string, folder: string, uid: number): string {
  return `${accountId}:${folder}:${uid}`;
}

/** The key of the local seen and label notes: account, folder and uid, NUL-separated. */
export function noteKey(accountId: string, folder: string, uid: number): string {
  return `${accountId}\0${folder}\0${uid}`;
}
