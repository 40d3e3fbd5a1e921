// What the reader's buttons do with the open message. Every action takes the message's own
// account and folder: a message opened from a conversation may lie elsewhere than the list.
import { currentTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { isWebBridge } from "../ipc/shell";
import { confirm } from "../lib/confirm";
import { moveWithUndo, type MoveItem } from "../mailbox/moves";
import { labelsOf } from "../mailbox/conversations";
import type { MessageSummary } from "../mailbox/types";
import { useMailStore } from "../stores/mail";
import { addLabel, usePrefsStore } from "../stores/prefs";
import { markSeveral, overrideKey, useReaderStore } from "../stores/reader";
import { toast } from "../stores/toasts";
import { useUnifiedStore } from "../stores/unified";
import { starValue, type Roles, type ThreadMember } from "./readerModel";

export interface OpenMessage {
  accountId: string;
  folder: string;
  uid: number;
  messageId: string | null;
  fromAddr: string | null;
  seen: boolean;
  /** The uids the actions apply to, in the message's folder: the scope members or the message alone. */
  uids: number[];
  members: ThreadMember[];
  roles: Roles;
  pop3: boolean;
  google: boolean;
}

const t = () => currentTexts().mail;

function messageIdOf(m: OpenMessage, uid: number): string | null {
  if (uid === m.uid) return m.messageId;
  const member = m.members.find((x) => (x.folder === m.folder && x.uid === uid) || (x.copies ?? []).some((c) => c.folder === m.folder && c.uid === uid));
  return member?.messageId ?? null;
}

function moveItems(m: OpenMessage, target: string): MoveItem[] {
  return m.uids.map((uid) => ({ accountId: m.accountId, folder: m.folder, uid, messageId: messageIdOf(m, uid), target }));
}

export async function archive(m: OpenMessage): Promise<void> {
  const target = m.roles.archive;
  let name: string | null = null;
  if (target?.kind === "folder") name = target.name;
  else if (target?.kind === "create") {
    try {
      name = await api.ensureArchiveFolder(m.accountId, m.folder);
      void useMailStore.getState().silentRefreshFolders(m.accountId);
    } catch {
      name = null;
    }
  }
  if (!name) {
    toast(t().view.archiveFailed, { tone: "error" });
    return;
  }
  await moveWithUndo(moveItems(m, name), t().archived, t().view.archiveFailed);
}

export async function reportSpam(m: OpenMessage): Promise<void> {
  if (!m.roles.spam) return;
  await moveWithUndo(moveItems(m, m.roles.spam), t().view.reportedSpam, t().moveFailed);
}

export async function notSpam(m: OpenMessage): Promise<void> {
  if (!m.roles.inbox) return;
  await moveWithUndo(moveItems(m, m.roles.inbox), t().view.backToInbox, t().moveFailed);
}

export async function moveToFolder(m: OpenMessage, target: string, label: string): Promise<void> {
  await moveWithUndo(moveItems(m, target), t().view.movedTo(label), t().moveFailed);
}

/** Deletes each in turn, every one attempted; true only when all went. */
async function destroyMany(accountId: string, folder: string, uids: readonly number[]): Promise<boolean> {
  let all = true;
  for (const uid of uids) if (!(await useMailStore.getState().destroy(accountId, folder, uid))) all = false;
  return all;
}

export async function deleteMessage(m: OpenMessage): Promise<void> {
  if (!m.roles.permanent) {
    if (!m.roles.trash) return;
    await moveWithUndo(moveItems(m, m.roles.trash), t().movedToTrash, t().moveFailed);
    return;
  }
  // A POP3 account deletes only what is open; an IMAP trash takes the whole conversation there.
  const uids = m.roles.inTrash && !m.pop3 ? m.uids : [m.uid];
  const ok = await confirm(t().view.destroyConfirm(uids.length), {
    title: t().view.destroyTitle,
    kind: "warning",
    okLabel: t().view.destroyOk,
    cancelLabel: t().cancel,
  });
  if (!ok) return;
  const all = await destroyMany(m.accountId, m.folder, uids);
  toast(all ? t().view.destroyed : t().view.destroyFailed, all ? undefined : { tone: "error" });
}

export async function blockSender(m: OpenMessage): Promise<void> {
  const addr = m.fromAddr;
  if (!addr) return;
  const v = t().view;
  const ok = await confirm(v.blockConfirm(addr), { title: v.blockTitle, kind: "warning", okLabel: v.blockOk, cancelLabel: t().cancel });
  if (!ok) return;
  if (usePrefsStore.getState().blockSender(addr, m.google) === null) {
    toast(v.blockUnreadable, { tone: "error" });
    return;
  }
  // The sweep moves the inbox; a message elsewhere goes to spam here.
  if (m.roles.spam && !m.roles.inSpam && !m.roles.inInbox) await useMailStore.getState().moveTo(m.accountId, m.folder, m.uid, m.roles.spam);
  let swept = 0;
  try {
    swept = (await api.sweepBlocked(usePrefsStore.getState().blockedSenders)) ?? 0;
  } catch (e) {
    if (isWebBridge()) {
      toast(v.blockNotSaved(errorText(e)), { tone: "error" });
      return;
    }
  }
  toast(swept > 0 ? v.blockedSwept(addr, swept) : v.blocked(addr));
}

export async function toggleRead(m: OpenMessage): Promise<void> {
  const read = !m.seen;
  if (m.uids.length <= 1) await useMailStore.getState().markRead(m.accountId, m.folder, m.uid, read);
  else await markSeveral(m.accountId, m.uids.map((uid) => ({ folder: m.folder, uid })), read);
}

/** The flag of one uid as the reader shows it: its override, else the list row, else the member. */
export function flagOf(m: OpenMessage, uid: number, rows: readonly MessageSummary[], overrides: Record<string, boolean>): boolean {
  const o = overrides[overrideKey(m.accountId, m.folder, uid)];
  if (o !== undefined) return o;
  const row = rows.find((r) => r.uid === uid && (r.folder ?? m.folder) === m.folder);
  if (row) return row.flagged;
  return m.members.find((x) => x.folder === m.folder && x.uid === uid)?.flagged ?? false;
}

export async function star(m: OpenMessage): Promise<void> {
  const rows = useMailStore.getState().emails;
  const overrides = useReaderStore.getState().flagOverrides;
  const value = starValue(m.uids.map((uid) => flagOf(m, uid, rows, overrides)));
  await useMailStore.getState().flagMany(m.accountId, m.folder, m.uids, value);
  useReaderStore.getState().setOverrides(m.accountId, m.folder, m.uids, value);
}

function patchLists(accountId: string, folder: string, match: (row: MessageSummary) => boolean, patch: (row: MessageSummary) => Partial<MessageSummary>) {
  const mail = useMailStore.getState();
  if (mail.foldersAccountId === accountId && mail.currentFolder === folder)
    useMailStore.setState({ emails: mail.emails.map((e) => (match(e) ? { ...e, ...patch(e) } : e)) });
  useUnifiedStore.setState((s) => ({
    items: s.items.map((i) => (i.accountId === accountId && i.folder === folder && match(i) ? { ...i, ...patch(i) } : i)),
  }));
}

export async function setCategory(m: OpenMessage, category: string, name: string, forSender: boolean): Promise<void> {
  const c = t().categories;
  const sender = forSender ? m.fromAddr : null;
  const uids = !sender && m.uids.length > 1 ? m.uids : [m.uid];
  try {
    for (const uid of uids) await api.setEmailCategory(m.accountId, m.folder, uid, category, sender);
  } catch {
    toast(c.failed, { tone: "error" });
    return;
  }
  const addr = sender?.toLowerCase();
  const set = new Set(uids);
  patchLists(m.accountId, m.folder, (r) => (addr ? (r.fromAddr ?? "").toLowerCase() === addr : set.has(r.uid)), () => ({ category }));
  toast(sender ? c.movedSender(sender, name) : c.moved(name));
}

export interface LabelTarget {
  uid: number;
  labels: string[];
}

export function labelTargets(m: OpenMessage, rows: readonly MessageSummary[], notes: Readonly<Record<string, boolean>>): LabelTarget[] {
  const pool: MessageSummary[] = [...rows.filter((r) => (r.folder ?? m.folder) === m.folder), ...m.members];
  return m.uids.map((uid) => ({ uid, labels: labelsOf(m.accountId, m.folder, uid, pool, notes) }));
}

/** Switches a label on (unless all targets carry it) or off, on each target that differs. */
export async function toggleLabel(m: OpenMessage, targets: readonly LabelTarget[], labelId: string, forceOn?: boolean): Promise<void> {
  const on = forceOn ?? !targets.every((x) => x.labels.includes(labelId));
  for (const target of targets) {
    if (target.labels.includes(labelId) === on) continue;
    try {
      await api.setEmailLabel(m.accountId, m.folder, target.uid, labelId, on);
    } catch {
      toast(t().labels.failed, { tone: "error" });
      return;
    }
    useMailStore.getState().noteLabel(m.accountId, m.folder, target.uid, labelId, on);
    const next = (old: readonly string[] | null | undefined) => {
      const s = new Set(old ?? []);
      if (on) s.add(labelId);
      else s.delete(labelId);
      return [...s].sort();
    };
    patchLists(m.accountId, m.folder, (r) => r.uid === target.uid, (r) => ({ labels: next(r.labels) }));
  }
}

export async function createLabel(m: OpenMessage, targets: readonly LabelTarget[], name: string): Promise<boolean> {
  const label = await addLabel(name);
  if (!label) return false;
  await toggleLabel(m, targets, label.id, true);
  return true;
}
