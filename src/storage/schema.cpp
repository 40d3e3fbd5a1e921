#include "storage/schema.h"

namespace velta::storage {

namespace {

// The accounts table and what hangs on it. foreign_keys lasts for one connection and must be set
// on each, while WAL is recorded in the file. With it on, deleting an account also deletes its
// folders, mails, queue, signatures, POP3 ids and local messages; the avatar, image, identity,
// token and settings tables name no account and stay. In emails_cache the text id is the key, and
// UNIQUE(account_id, folder, uid) lets a mail be found by its place. The index lists a folder
// newest first without a sort.
constexpr std::string_view kBatch1 = R"SQL(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    display_name TEXT,
    imap_host TEXT NOT NULL,
    imap_port INTEGER NOT NULL,
    imap_security TEXT NOT NULL,
    smtp_host TEXT NOT NULL,
    smtp_port INTEGER NOT NULL,
    smtp_security TEXT NOT NULL,
    color TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS folders_cache (
    account_id TEXT PRIMARY KEY,
    json TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS emails_cache (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    folder TEXT NOT NULL,
    uid INTEGER NOT NULL,
    message_id TEXT,
    from_addr TEXT,
    from_name TEXT,
    subject TEXT,
    snippet TEXT,
    received_at INTEGER,
    seen INTEGER NOT NULL DEFAULT 0,
    flagged INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE,
    UNIQUE(account_id, folder, uid)
);
CREATE INDEX IF NOT EXISTS idx_emails_folder ON emails_cache(account_id, folder, received_at DESC);
CREATE TABLE IF NOT EXISTS send_queue (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    payload TEXT NOT NULL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS signatures (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    body TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_signatures_account ON signatures(account_id);
CREATE TABLE IF NOT EXISTS pop3_uidl (
    account_id TEXT NOT NULL,
    uidl TEXT NOT NULL,
    uid INTEGER NOT NULL,
    fetched_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, uidl),
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS local_messages (
    account_id TEXT NOT NULL,
    folder TEXT NOT NULL,
    uid INTEGER NOT NULL,
    raw BLOB NOT NULL,
    PRIMARY KEY (account_id, folder, uid),
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS local_uid_seq (
    account_id TEXT NOT NULL,
    folder TEXT NOT NULL,
    last_uid INTEGER NOT NULL,
    PRIMARY KEY (account_id, folder),
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS avatar_cache (
    email TEXT PRIMARY KEY,
    mime TEXT,
    bytes BLOB,
    fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS image_cache (
    url_hash TEXT PRIMARY KEY,
    url TEXT NOT NULL,
    mime TEXT NOT NULL,
    bytes BLOB NOT NULL,
    size INTEGER NOT NULL,
    fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vltr_identities (
    fingerprint TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    created_at TEXT NOT NULL,
    x25519_secret BLOB NOT NULL,
    mlkem_seed BLOB NOT NULL,
    ed25519_seed BLOB NOT NULL,
    mldsa_seed BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS img_tokens (
    token TEXT PRIMARY KEY,
    week_start INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vltr_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)SQL";

// One row for each address, compared byte by byte, so two spellings that differ in case are two
// contacts. The defaults let a row be inserted with the email alone.
constexpr std::string_view kBatch2 = R"SQL(
CREATE TABLE IF NOT EXISTS contacts (
    email TEXT PRIMARY KEY,
    name TEXT,
    book_name TEXT,
    books TEXT NOT NULL DEFAULT '',
    sent INTEGER NOT NULL DEFAULT 0,
    received INTEGER NOT NULL DEFAULT 0,
    last_at INTEGER,
    hidden INTEGER NOT NULL DEFAULT 0,
    search TEXT NOT NULL DEFAULT ''
);
)SQL";

// The primary key of newsletter_done allows one result for a subscriber in a job, and the UNIQUE
// pair in newsletter_queue keeps a subscriber from being queued twice. No table here has a foreign
// key, so removing a job or an account leaves its rows until they are deleted by name.
constexpr std::string_view kBatch3 = R"SQL(
CREATE TABLE IF NOT EXISTS newsletter_jobs (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    list_id TEXT NOT NULL,
    list_name TEXT NOT NULL,
    subject TEXT NOT NULL,
    body_text TEXT NOT NULL,
    status TEXT NOT NULL,
    total INTEGER NOT NULL DEFAULT 0,
    sent INTEGER NOT NULL DEFAULT 0,
    failed INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS newsletter_done (
    job_id TEXT NOT NULL,
    subscriber_id TEXT NOT NULL,
    ok INTEGER NOT NULL,
    PRIMARY KEY (job_id, subscriber_id)
);
-- The subscribers a run still has to serve, copied from the lists service
-- before the first message and read back a page at a time in row order.
CREATE TABLE IF NOT EXISTS newsletter_queue (
    job_id TEXT NOT NULL,
    subscriber_id TEXT NOT NULL,
    email TEXT,
    name TEXT,
    unsubscribe_url TEXT,
    UNIQUE (job_id, subscriber_id)
);
)SQL";

// A request is one row for a message of an account, its recipients together in one text; the
// receipts are one row for each recipient. A second receipt from the same recipient collides with
// the first unless the insert says how to resolve it.
constexpr std::string_view kBatch4 = R"SQL(
CREATE TABLE IF NOT EXISTS receipts_requested (
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    recipients TEXT NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (account_id, message_id)
);
CREATE TABLE IF NOT EXISTS read_receipts (
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    recipient TEXT NOT NULL,
    disposition TEXT NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (account_id, message_id, recipient)
);
)SQL";

// Reports are keyed like read_receipts, by message and recipient, so one recipient has one current
// report for a message. delivery_notices leads from a notice's id back to the original message's
// id, and the key lets a notice be recorded once for an account.
constexpr std::string_view kBatch5 = R"SQL(
CREATE TABLE IF NOT EXISTS delivery_reports (
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    recipient TEXT NOT NULL,
    action TEXT NOT NULL,
    status TEXT NOT NULL,
    diagnostic TEXT,
    at INTEGER NOT NULL,
    PRIMARY KEY (account_id, message_id, recipient)
);
CREATE TABLE IF NOT EXISTS delivery_notices (
    account_id TEXT NOT NULL,
    notice_id TEXT NOT NULL,
    original_id TEXT NOT NULL,
    PRIMARY KEY (account_id, notice_id)
);
CREATE TABLE IF NOT EXISTS delivery_requested (
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    recipients TEXT NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (account_id, message_id)
);
)SQL";

// One draft for a key within an account, so saving again has to replace the row rather than add
// one.
constexpr std::string_view kBatch6 = R"SQL(
CREATE TABLE IF NOT EXISTS reply_drafts (
    account_id TEXT NOT NULL,
    key TEXT NOT NULL,
    data TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, key)
);
)SQL";

// mail_extras uses the same account, folder and uid triple as emails_cache but has no foreign key
// to it, so removing a cached mail does not remove its extras. The two indexes find the mails of
// one event, or those aimed at one target, within an account. The keys of the last two tables hold
// one emoji for a target and one answer for an event, so a change of mind overwrites.
constexpr std::string_view kBatch7 = R"SQL(
CREATE TABLE IF NOT EXISTS mail_extras (
    account_id TEXT NOT NULL,
    folder TEXT NOT NULL,
    uid INTEGER NOT NULL,
    message_id TEXT,
    calendar TEXT,
    method TEXT,
    event_uid TEXT,
    reaction TEXT,
    target_id TEXT,
    kind TEXT,
    PRIMARY KEY (account_id, folder, uid)
);
CREATE INDEX IF NOT EXISTS idx_mail_extras_event ON mail_extras(account_id, event_uid);
CREATE INDEX IF NOT EXISTS idx_mail_extras_target ON mail_extras(account_id, target_id);
CREATE TABLE IF NOT EXISTS reactions_sent (
    account_id TEXT NOT NULL,
    target_id TEXT NOT NULL,
    emoji TEXT NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (account_id, target_id)
);
CREATE TABLE IF NOT EXISTS calendar_answers (
    account_id TEXT NOT NULL,
    event_uid TEXT NOT NULL,
    partstat TEXT NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (account_id, event_uid)
);
)SQL";

// An identity is one row for its certificate's fingerprint and carries its own key. A peer address
// may have several certificates side by side, since its key is the pair of email and fingerprint;
// both validity bounds are required.
constexpr std::string_view kBatch8 = R"SQL(
CREATE TABLE IF NOT EXISTS smime_identities (
    fingerprint TEXT PRIMARY KEY,
    cert BLOB NOT NULL,
    key_pkcs8 BLOB NOT NULL,
    added_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS smime_peer_certs (
    email TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    cert BLOB NOT NULL,
    not_before INTEGER NOT NULL,
    not_after INTEGER NOT NULL,
    seen_at INTEGER NOT NULL,
    PRIMARY KEY (email, fingerprint)
);
)SQL";

// The size is written out, so a further batch needs a new count as well as a new entry.
constexpr std::array<std::string_view, 8> kBatches = {kBatch1, kBatch2, kBatch3, kBatch4,
                                                      kBatch5, kBatch6, kBatch7, kBatch8};

}  // namespace

// The span points at constants that live as long as the program, so it may be kept.
std::span<const std::string_view> base_schema_batches() { return kBatches; }

// No transaction is opened here, so batches that ran before a failing one may remain in the file;
// the next call passes over their tables and goes on from there.
Result<> db_create_base_schema(Connection& c) {
    for (std::string_view batch : kBatches) VELTA_TRY(c.execute_batch(batch));
    return ok();
}

}  // namespace velta::storage
