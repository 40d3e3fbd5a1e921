// The reader's rules that need no view: folder roles, the action scope of a conversation,
// the star and label states, and when remote content may load.
import type { Folder, MessageSummary } from "../mailbox/types";
import { archiveTarget, type ArchiveTarget } from "../mailbox/conversations";

export interface ThreadMember extends MessageSummary {
  folder: string;
}

export interface Roles {
  trash: string | null;
  spam: string | null;
  inbox: string | null;
  archive: ArchiveTarget;
  inSpam: boolean;
  inTrash: boolean;
  inInbox: boolean;
  /** Deleting removes the message from the server instead of moving it to the trash. */
  permanent: boolean;
}

export function folderRoles(folders: readonly Folder[], folder: string, pop3: boolean): Roles {
  const first = (role: string) => folders.find((f) => f.role === role)?.name ?? null;
  const trash = first("trash");
  const spam = first("spam");
  const inbox = first("inbox");
  const inTrash = trash !== null && folder === trash;
  return {
    trash,
    spam,
    inbox,
    archive: archiveTarget(folders, folder, pop3),
    inSpam: spam !== null && folder === spam,
    inTrash,
    inInbox: inbox !== null && folder === inbox,
    permanent: trash === null || (inTrash && !pop3) || pop3,
  };
}

export interface Ref {
  folder: string;
  uid: number;
}

/** The members lying in the open folder (through any copy), the open message first when missing. */
export function scopeMembers(members: readonly ThreadMember[], folder: string, openUid: number): number[] {
  const uids: number[] = [];
  const seen = new Set<number>();
  for (const m of members) {
    const here = m.folder === folder ? m.uid : (m.copies ?? []).find((c) => c.folder === folder)?.uid;
    if (here === undefined || seen.has(here)) continue;
    seen.add(here);
    uids.push(here);
  }
  if (!seen.has(openUid)) uids.unshift(openUid);
  return uids;
}

/** Starring sets the flag when none is flagged, else clears it on all of them. */
export function starValue(flags: readonly boolean[]): boolean {
  return !flags.some(Boolean);
}

/** The unread members among the last 50 that a conversation marks read on opening. */
export function unreadToMark(members: readonly ThreadMember[]): Ref[] {
  return members
    .slice(-50)
    .filter((m) => !m.seen && (!m.kind || m.kind === "autoreply"))
    .map((m) => ({ folder: m.folder, uid: m.uid }));
}

export interface RemoteInputs {
  noRemoteContent: boolean;
  mode: string;
  alwaysShow: boolean;
  trustedDomains: readonly string[];
  senderDomain: string | null;
  /** The sender failed DMARC or its domain imitates another: its domain proves nothing. */
  senderDoubtful: boolean;
  shownByUser: boolean;
}

/** Whether trusting the sender's domain means anything for this message. */
export function domainTrustApplies(i: Pick<RemoteInputs, "senderDomain" | "senderDoubtful">): boolean {
  return i.senderDomain !== null && !i.senderDoubtful;
}

export function remoteAllowed(i: RemoteInputs): boolean {
  if (i.noRemoteContent || i.mode === "never") return false;
  if (i.alwaysShow || i.shownByUser) return true;
  return domainTrustApplies(i) && i.trustedDomains.includes((i.senderDomain as string).toLowerCase());
}

export function senderDomainOf(addr: string | null | undefined): string | null {
  const at = (addr ?? "").lastIndexOf("@");
  if (at < 0) return null;
  const d = (addr as string).slice(at + 1).trim().toLowerCase();
  return d === "" ? null : d;
}

/** The key of a message's view state: account, folder and uid, and the Message-ID when known. */
export function viewKey(accountId: string, folder: string, uid: number, messageId?: string | null): string {
  return `${accountId}\0${folder}\0${uid}\0${messageId ?? ""}`;
}

export const LABEL_NAME_MAX = 40;
export const LABEL_PALETTE_SIZE = 8;
