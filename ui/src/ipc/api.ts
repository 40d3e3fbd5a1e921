// The command client: every front-end operation as one command name and one object of
// camelCase arguments. This table is the contract with the back end.
import { takeEarly } from "./early";
import { opening } from "./openings";
import { invoke } from "./shell";

export const AUTO_VERIFY_EVENT = "veltatransfer:auto_verify";
export const RECEIPTS_EVENT = "mail:receipts_changed";
export const NEWSLETTER_EVENT = "newsletter:progress";
export const BOUNCE_EVENT = "lists:bounce";
export const LIST_MAIL_COMMAND_EVENT = "lists:mail_command";
export const SYNC_CHANGED_EVENT = "sync:changed";
export const BRIDGE_HOST_EVENT = "bridge:host";

type Args = Record<string, unknown>;

/** An argument left undefined is an absent key, never a JSON null. */
function clean(args: Args): Args {
  const out: Args = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

// `any` is the honest type of an answer until each feature declares its records.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
function call<T = any>(cmd: string, args: Args = {}): Promise<T> {
  const sent = clean(args);
  const ask = () => invoke<T>(cmd, sent);
  return takeEarly(cmd, sent, ask) ?? ask();
}

export interface ListSubscribersOptions {
  status?: "active" | "pending" | "" | null;
  q?: string | null;
  limit?: number | null;
  offset?: number | null;
}

type Id = string;

export const api = {
  // Accounts and sign-in
  /** `accountId`: the saved account signed in again, whose pins a refused certificate is compared with. */
  testConnection: (email: string, password: string, server?: unknown, accountId?: Id) =>
    call("test_connection", { req: { email, password, server: server ?? null }, ...(accountId ? { accountId } : {}) }),
  discoverServer: (input: string, exhaustive = false) => call("discover_server", { input, exhaustive }),
  saveAccount: (account: unknown, password: string | null) => call("save_account", { req: { account, password } }),
  oauthLogin: (provider: "google" | "microsoft") => call("oauth_login", { provider }),
  oauthProvidersAvailable: () => call<{ google: boolean; microsoft: boolean }>("oauth_providers_available"),
  reconnectOauthAccount: (accountId: Id, flowId: string, email: string) =>
    call("reconnect_oauth_account", { accountId, flowId, email }),
  saveOauthAccount: (account: unknown, flowId: string) => call("save_oauth_account", { account, flowId }),
  getAccounts: () => call<unknown[]>("get_accounts"),
  accountsNeedingReauth: async (): Promise<string[]> => (await call<string[] | null>("accounts_needing_reauth")) ?? [],
  deleteAccount: (id: Id) => call("delete_account", { id }),
  setDisplayName: (accountId: Id, name: string) => call("set_display_name", { accountId, name }),
  setPop3Options: (accountId: Id, options: unknown) => call("set_pop3_options", { accountId, options }),

  // Folders and messages
  fetchFolders: (accountId: Id) => call("fetch_folders", { accountId }),
  cachedFolders: (accountId: Id) => call("cached_folders", { accountId }),
  cachedEmails: (accountId: Id, folder: string, page = 0) => call("cached_emails", { accountId, folder, page }),
  fetchEmails: (accountId: Id, folder: string, page = 0) => call("fetch_emails", { accountId, folder, page }),
  liveWatchStart: (accountId: Id, folder: string) => call("live_watch_start", { accountId, folder }),
  liveWatchStop: () => call("live_watch_stop"),
  watchersNudge: () => call("watchers_nudge"),
  fetchEmail: (accountId: Id, folder: string, uid: number) => opening(accountId)(() => call("fetch_email", { accountId, folder, uid })),
  fetchAttachment: (accountId: Id, folder: string, uid: number, index: number, name: string) =>
    call<string>("fetch_attachment", { accountId, folder, uid, index, name }),
  deleteEmail: (accountId: Id, folder: string, uid: number) => call("delete_email", { accountId, folder, uid }),
  moveEmail: (accountId: Id, folder: string, uid: number, target: string) =>
    call("move_email", { accountId, folder, uid, target }),
  ensureArchiveFolder: (accountId: Id, from: string) => call<string>("ensure_archive_folder", { accountId, from }),
  sweepBlocked: (entries: string[]) => call<number>("sweep_blocked", { entries }),
  restoreEmail: (accountId: Id, from: string, messageId: string, to: string) =>
    call<boolean>("restore_email", { accountId, from, messageId, to }),
  // A read mark takes a connection of the account as an opening does (held keys mark a mail each), in turn.
  markRead: (accountId: Id, folder: string, uid: number, read: boolean) =>
    opening(accountId)(() => call("mark_read", { accountId, folder, uid, read }), true),
  markFlagged: (accountId: Id, folder: string, uid: number, flagged: boolean) =>
    call("mark_flagged", { accountId, folder, uid, flagged }),
  markReplied: (accountId: Id, folder: string, uid: number, forwarded: boolean) =>
    call("mark_replied", { accountId, folder, uid, forwarded }),

  // Categories, labels and conversations
  setEmailCategory: (accountId: Id, folder: string, uid: number, category: string | null, forSender: string | null) =>
    call("set_email_category", { accountId, folder, uid, category, forSender }),
  applyCategoryRules: () => call<number>("apply_category_rules"),
  previewCategoryRule: (rule: unknown) => call("preview_category_rule", { rule }),
  smartCategoriesStatus: () => call("smart_categories_status"),
  threadMessages: (accountId: Id, threadId: string) => call("thread_messages", { accountId, threadId }),
  threadPage: (accountId: Id, threadId: string, before: { folder: string; uid: number } | null, limit = 50) =>
    call("thread_page", { accountId, threadId, before, limit }),
  unreadThreadExtras: (accountId: Id) => call("unread_thread_extras", { accountId }),
  threadHeads: (accountId: Id, threadIds: string[]) => call("thread_heads", { accountId, threadIds }),
  conversationAudit: (accountId: Id) => call("conversation_audit", { accountId }),
  resortCachedMails: () => call("resort_cached_mails"),
  setSmartCategories: (enabled: boolean) => call("set_smart_categories", { enabled }),
  compareCategoriesWithGmail: (accountId: Id) => call("compare_categories_with_gmail", { accountId }),
  setEmailLabel: (accountId: Id, folder: string, uid: number, labelId: string, on: boolean) =>
    call("set_email_label", { accountId, folder, uid, labelId, on }),

  // Start-up, application and diagnostics
  startupStatus: () => call("startup_status"),
  getDiagnostics: () => call<boolean | null>("get_diagnostics"),
  startMailboxDownload: (accountId: Id) => call("start_mailbox_download", { accountId }),
  cancelMailboxDownload: (accountId: Id) => call("cancel_mailbox_download", { accountId }),
  mailboxDownloadRunning: (accountId: Id) => call<boolean>("mailbox_download_running", { accountId }),
  mailboxCacheCounts: (accountId: Id) => call<[number, number]>("mailbox_cache_counts", { accountId }),
  exportMyData: () => call<string>("export_my_data"),
  setDiagnostics: (enabled: boolean) => call("set_diagnostics", { enabled }),
  setUiLanguage: (code: string) => call("set_ui_language", { code }),
  getRealtimePush: () => call<boolean>("get_realtime_push"),
  setRealtimePush: (enabled: boolean) => call("set_realtime_push", { enabled }),
  openSyncNotificationSettings: () => call("open_sync_notification_settings"),

  // Security
  decryptOpenpgpMail: (dataB64: string, inline: boolean, from: string | null) =>
    call("decrypt_openpgp_mail", { dataB64, inline, from }),
  importAutocryptKey: (accountId: Id, folder: string, uid: number, replace: string | null = null) =>
    call("import_autocrypt_key", { accountId, folder, uid, replace }),
  decryptSmimeMail: (dataB64: string, from: string | null) => call("decrypt_smime_mail", { dataB64, from }),
  smimeImport: (p12B64: string, password: string) => call("smime_import", { p12B64, password }),
  smimeCertificates: () => call("smime_certificates"),
  smimeDelete: (fingerprint: string) => call("smime_delete", { fingerprint }),
  reverifyEmail: (accountId: Id, folder: string, uid: number) => call("reverify_email", { accountId, folder, uid }),
  encryptionCoverage: (accountId: Id, recipients: string[]) => call("encryption_coverage", { accountId, recipients }),

  // Sending, drafts, receipts, reactions and calendar
  answerReadReceipt: (accountId: Id, folder: string, uid: number, send: boolean) =>
    call("answer_read_receipt", { accountId, folder, uid, send }),
  sendEmail: (accountId: Id, email: unknown, forward?: unknown, encrypt?: "smime" | "openpgp") =>
    call<string>("send_email", { accountId, email, forward, encrypt }),
  saveReplyDraft: (accountId: Id, draft: unknown) => call<string>("save_reply_draft", { accountId, draft }),
  replyDrafts: (accountId: Id) => call("reply_drafts", { accountId }),
  discardReplyDraft: (accountId: Id, key: string, messageId: string | null = null) =>
    call("discard_reply_draft", { accountId, key, messageId }),
  foreignDraftLosses: (accountId: Id, folder: string, uid: number) =>
    call<string[]>("foreign_draft_losses", { accountId, folder, uid }),
  listSignatures: (accountId: Id) => call("list_signatures", { accountId }),
  getDefaultSignature: (accountId: Id) => call("get_default_signature", { accountId }),
  saveSignature: (signature: unknown) => call("save_signature", { signature }),
  deleteSignature: (id: Id) => call("delete_signature", { id }),
  setDefaultSignature: (accountId: Id, id: Id) => call("set_default_signature", { accountId, id }),
  readReceipts: (accountId: Id) => call("read_receipts", { accountId }),
  smtpSupportsDsn: (accountId: Id) => call<boolean>("smtp_supports_dsn", { accountId }),
  calendarRespond: (accountId: Id, folder: string, uid: number, partstat: string) =>
    call("calendar_respond", { accountId, folder, uid, partstat }),
  calendarStatus: (accountId: Id, eventUid: string, folder: string, uid: number) =>
    call("calendar_status", { accountId, eventUid, folder, uid }),
  messageReactions: (accountId: Id, messageIds: string[]) => call("message_reactions", { accountId, messageIds }),
  sendReaction: (accountId: Id, folder: string, uid: number, emoji: string) =>
    call("send_reaction", { accountId, folder, uid, emoji }),

  // Service, links, images and caches
  getApiSettings: () => call("get_api_settings"),
  setApiSettings: (baseUrl: string, apiKey?: string | null) =>
    call("set_api_settings", { baseUrl, apiKey: apiKey ?? null }),
  apiStatus: () => call("api_status"),
  linkRules: () => call<string | null>("link_rules"),
  resolveLink: (accountId: Id, url: string) => call("resolve_link", { accountId, url }),
  searchEmails: (req: { query: string; accountId?: Id; limit: number }) => call("search_emails", { req: clean(req) }),
  reindexSearch: () => call<number>("reindex_search"),
  cacheRemoteImages: (accountId: Id, urls: string[], maxMb: number, forceDirect = false) =>
    call("cache_remote_images", { accountId, urls, maxMb, forceDirect }),
  imageCacheSize: () => call("image_cache_size"),
  imageCacheStats: () => call("image_cache_stats"),
  cacheStats: () => call("cache_stats"),
  clearEmailCache: () => call("clear_email_cache"),
  clearAllCaches: () => call("clear_all_caches"),
  clearImageCache: () => call("clear_image_cache"),
  evictImageCache: (maxMb: number) => call("evict_image_cache", { maxMb }),
  apiAccessRefresh: () => call("api_access_refresh"),
  avatars: (emails: string[]) => call<Record<string, string | null>>("avatars", { emails }),
  getAvatarsEnabled: () => call<boolean>("get_avatars_enabled"),
  setAvatarsEnabled: (enabled: boolean) => call("set_avatars_enabled", { enabled }),
  takePendingOpen: () => call<{ accountId: string; folder: string; uid?: number | null } | null>("take_pending_open"),

  // Preferences, sync, device linking and bridge
  getPrefs: () => call("get_prefs"),
  setPrefs: (prefs: unknown, local?: unknown) => call("set_prefs", { prefs, local: local ?? null }),
  getLocalPrefs: () => call("get_local_prefs"),
  syncStatus: () => call("sync_status"),
  setSyncEnabled: (enabled: boolean) => call("set_sync_enabled", { enabled }),
  syncNow: () => call("sync_now"),
  linkStart: () => call("link_start"),
  linkCheck: (linkId: string) => call("link_check", { linkId }),
  linkSend: (linkId: string) => call("link_send", { linkId }),
  linkCancel: (linkId: string) => call("link_cancel", { linkId }),
  linkJoin: (input: string, acceptService?: boolean) => call<string>("link_join", { input, acceptService }),
  linkPoll: () => call("link_poll"),
  bridgeEndpoint: () => call<string>("bridge_endpoint"),
  bridgeTicket: (channel: string) => call<string>("bridge_ticket", { channel }),
  bridgeResolve: (code: string) => call<string>("bridge_resolve", { code }),
  bridgeHostConnect: (input: string) => call("bridge_host_connect", { input }),
  bridgeHostAccept: (readOnly: boolean) => call("bridge_host_accept", { readOnly }),
  bridgeHostRefuse: () => call("bridge_host_refuse"),
  bridgeHostRevoke: () => call("bridge_host_revoke"),
  bridgeHostInfo: () => call("bridge_host_info"),
  bridgeHostClear: () => call("bridge_host_clear"),

  // Transfer identities and packages
  createTransferPackage: (filePaths: string[], recipientBundles: unknown[], signerFingerprint: string, outputPath: string) =>
    call("create_transfer_package", { filePaths, recipientBundles, signerFingerprint, outputPath }),
  inspectTransferPackage: (path: string) => call("inspect_transfer_package", { path }),
  inspectTransferB64: (accountId: Id, dataB64: string, auto = false) =>
    call("inspect_transfer_b64", { accountId, dataB64, auto }),
  previewTransferPackage: (path: string) => call("preview_transfer_package", { path }),
  previewTransferB64: (dataB64: string) => call("preview_transfer_b64", { dataB64 }),
  openTransferPackage: (path: string, extractDir: string) => call("open_transfer_package", { path, extractDir }),
  openTransferB64: (accountId: Id, dataB64: string, extractDir: string) =>
    call("open_transfer_b64", { accountId, dataB64, extractDir }),
  listVltrIdentities: () => call("list_vltr_identities"),
  generateVltrIdentity: (email: string) => call("generate_vltr_identity", { email }),
  deleteVltrIdentity: (fingerprint: string) => call("delete_vltr_identity", { fingerprint }),
  exportVltrBundle: (fingerprint: string, outputPath: string) => call("export_vltr_bundle", { fingerprint, outputPath }),

  // Directory account and keys
  getDirectoryStatus: () => call("get_directory_status"),
  setDirectoryUrl: (baseUrl: string) => call("set_directory_url", { baseUrl }),
  directorySignup: (email: string, password: string) => call("directory_signup", { email, password }),
  directoryResendCode: (email: string) => call("directory_resend_code", { email }),
  directoryVerify: (email: string, code: string) => call("directory_verify", { email, code }),
  directoryLogin: (email: string, password: string) => call("directory_login", { email, password }),
  keyBackupStatus: () => call("key_backup_status"),
  keyBackupEnable: (password: string) => call("key_backup_enable", { password }),
  directoryLogout: () => call("directory_logout"),
  directoryDeleteAccount: (password: string) => call("directory_delete_account", { password }),
  directoryMe: () => call("directory_me"),
  directoryAddAddress: (email: string) => call("directory_add_address", { email }),
  publishIdentity: (fingerprint: string, label: string) => call("publish_identity", { fingerprint, label }),
  directoryChangePassword: (currentPassword: string, newPassword: string, revokeOthers: boolean) =>
    call<number>("directory_change_password", { currentPassword, newPassword, revokeOthers }),
  getAccountKey: () => call("get_account_key"),
  setupAccountKey: (replace = false) => call("setup_account_key", { replace }),
  lookupRecipient: (email: string) => call("lookup_recipient", { email }),
  startKeyTransfer: () => call("start_key_transfer"),
  pollKeyTransfer: (pairingId: string) => call("poll_key_transfer", { pairingId }),
  listPendingTransfers: () => call("list_pending_transfers"),
  sendKeyTransfer: (code: string, fingerprint: string) => call("send_key_transfer", { code, fingerprint }),

  // Lists and newsletters
  listsAll: () => call("lists_all"),
  listSubscribers: (listId: string, options: ListSubscribersOptions = {}) => {
    const args: Args = { listId };
    for (const [k, v] of Object.entries(options)) if (v !== undefined && v !== null && v !== "") args[k] = v;
    return call("list_subscribers", args);
  },
  subscriberAdd: (listId: string, email: string, name: string | null, consentSource: string) =>
    call("subscriber_add", { listId, email, name, consentSource }),
  subscriberUnsubscribe: (listId: string, subscriberId: string) =>
    call("subscriber_unsubscribe", { listId, subscriberId }),
  subscriberErase: (listId: string, subscriberId: string) => call("subscriber_erase", { listId, subscriberId }),
  newsletterStart: (accountId: Id, listId: string, subject: string, bodyText: string) =>
    call("newsletter_start", { accountId, listId, subject, bodyText }),
  newsletterJobs: () => call("newsletter_jobs"),
  newsletterDomainCheck: (accountId: Id) => call("newsletter_domain_check", { accountId }),
  newsletterPause: (jobId: string) => call("newsletter_pause", { jobId }),
  newsletterResume: (jobId: string) => call("newsletter_resume", { jobId }),
  newsletterCancel: (jobId: string) => call("newsletter_cancel", { jobId }),
  listImport: (listId: string, rows: { email: string; name?: string }[], consentSource: string, confirm: boolean) =>
    call("list_import", { listId, rows, consentSource, confirm }),
  listExportCsv: (listId: string) => call<string>("list_export_csv", { listId }),

  // Contacts
  contactsSearch: (q: string, limit = 8) => call("contacts_search", { q, limit }),
  contactsSearchShareable: (q: string, limit = 8) => call("contacts_search_shareable", { q, limit }),
  contactsAll: () => call("contacts_all"),
  contactsHide: (email: string) => call("contacts_hide", { email }),
  contactsRefresh: () => call("contacts_refresh"),
  contactsImportPhone: () => call("contacts_import_phone"),
  carddavSources: () => call("carddav_sources"),
  carddavAdd: (url: string, username: string, password: string | null, accountId: Id | null) =>
    call("carddav_add", { url, username, password, accountId }),
  carddavRemove: (id: string) => call("carddav_remove", { id }),
  carddavSync: () => call("carddav_sync"),
};

export type Api = typeof api;
