// The reads behind the first screen, asked as soon as the start-up gate is open: the
// account list, the first account's cached folders and the cached first page of the
// folder the mailbox opens. They run while the page syncs its preferences and tells
// its language; the stores then take these answers instead of asking again.
import { askEarly } from "../ipc/early";
import { invoke } from "../ipc/shell";
import { useAccountStore, type Account } from "../stores/accounts";
import { defaultFolder } from "../stores/mail";
import type { Folder } from "../mailbox/types";

const ask = <T>(cmd: string, args: Record<string, unknown>) => askEarly<T>(cmd, args, () => invoke<T>(cmd, args));

/** Resolves once the chain is done; it never fails (a failed read is asked again by its store). */
export async function askFirstPage(): Promise<void> {
  try {
    const accounts = await ask<unknown>("get_accounts", {});
    // The account the root makes active: the first one, as the account store does at start.
    const first = Array.isArray(accounts) ? (accounts[0] as { id?: unknown } | undefined) : undefined;
    if (typeof first?.id !== "string") return;
    // Known before the root renders, so its first frame is the mailbox; the root's own
    // load still takes this answer.
    useAccountStore.getState().knownAhead(accounts as Account[]);
    const accountId = first.id;
    const folders = await ask<unknown>("cached_folders", { accountId });
    // The folder the mail store opens after an account switch: the inbox, else the first.
    const folder = Array.isArray(folders) ? defaultFolder(folders as Folder[]) : null;
    if (!folder) return;
    await ask("cached_emails", { accountId, folder, page: 0 });
  } catch {
    // The stores ask for themselves.
  }
}
