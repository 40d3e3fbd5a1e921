/*
 * Turns raw POP3 messages into list and full cache rows and stores them in the local INBOX. Each
 * message is first parsed and classified without a UID, then its rows are written once the store
 * has given it one. Receipts, delivery reports and the index wake-up follow after the commit.
 * DbPop3Store drives this for a sync run: known() first completes messages left without rows,
 * import_all() stores new batches, and forget_except() drops ids that left the server.
 */
#include "mail/pop3_sync/pop3_import.h"

#include "core/message_id.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "records/attachment_for_cache.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "mail/delivery/delivery_status.h"
#include "mail/detail/message_detail.h"
#include "message/mail_kind.h"
#include "mail/mime/mail_meta.h"
#include "mail/receipts/checked_store.h"
#include "mail/receipts/mdn_report.h"
#include "storage/category_rules_loader.h"
#include "message/header_category.h"
#include "mail/mime/message_content.h"
#include "mail/mime/parsed_message.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"

namespace velta::pop3 {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::pop3_sync";
constexpr std::string_view kInbox = "INBOX";
constexpr std::size_t kSnippetChars = 200;

// White-space runs become one space; at most 200 characters.
std::optional<std::string> snippet_of(std::string_view text) {
    // Works by code point and holds back each white-space run until a visible character follows.
    // Leading white space thus never reaches the result, and "a \n b" becomes "a b", counted as
    // three characters.
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's U8_NEXT indexes with a signed 32-bit integer, so longer text is cut to that range
    // before the loop.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < n && chars < kSnippetChars) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            // The run becomes a space only if something was already written.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            if (++chars == kSnippetChars) break;
            pending_space = false;
        }
        // U8_NEXT answers a negative value for ill-formed bytes. They are replaced by U+FFFD so
        // that the snippet stays valid UTF-8; well-formed characters are copied byte for byte.
        if (c < 0) mail::append_utf8(out, 0xFFFD);
        else out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
        ++chars;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Looks through every member of every entry, so a group without addresses, or a member without
// one, does not hide a later usable mailbox.
std::optional<EmailAddress> first_mailbox(const mail::AddressList& list) {
    for (const auto& entry : list)
        for (const auto& m : entry.members)
            if (m.address) return mail::email_address_from_parsed(m);
    return std::nullopt;
}

// The header fields of a message the parser gave up on: the block before
// the first empty line, folded lines joined.
std::vector<mail::HeaderField> raw_header_fields(std::string_view raw) {
    std::vector<mail::HeaderField> out;
    while (!raw.empty()) {
        const auto lf = raw.find('\n');
        // Without a further line feed, substr takes the rest and raw becomes empty, which ends the
        // loop after this last line.
        std::string_view line = raw.substr(0, lf);
        raw = lf == std::string_view::npos ? std::string_view{} : raw.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        // A folded line keeps its line break and leading blank in the value: "Subject: Hi"
        // followed by " there" gives "Hi\r\n there". Before any field exists there is nothing to
        // extend, so the line is treated like an ordinary one.
        if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
            out.back().raw_value += "\r\n";
            out.back().raw_value.append(line);
            continue;
        }
        const auto colon = line.find(':');
        // A line that is no header field is skipped rather than ending the scan, since this input
        // has already failed the real parser.
        if (colon == std::string_view::npos) continue;
        out.push_back({std::string(mail::trim_unicode_space(line.substr(0, colon))),
                       std::string(mail::trim_unicode_space_start(line.substr(colon + 1)))});
    }
    return out;
}

// The header section: everything before the first empty line.
std::string_view header_block_of(std::string_view raw) {
    // The result is a view into raw and includes the line end of the last header. Input with no
    // empty line is returned whole, and input that starts with one gives an empty block.
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t lf = raw.find('\n', pos);
        if (lf == std::string_view::npos) return raw;
        std::string_view line = raw.substr(pos, lf - pos);
        if (line.empty() || line == "\r") return raw.substr(0, pos);
        pos = lf + 1;
    }
    return raw;
}

}  // namespace

// Fields that are absent or unreadable keep the defaults of EmailSummary, apart from the subject,
// which gets a localized text. The category set here is a starting value that cache_rows_of
// replaces.
EmailSummary pop3_raw_only_summary(std::uint32_t uid, std::string_view folder, std::string_view raw, bool seen) {
    EmailSummary s;
    s.uid = uid;
    s.folder = std::string(folder);
    s.seen = seen;
    s.category = "primary";
    const auto fields = raw_header_fields(raw);
    if (auto from = mail::raw_header_text(fields, "From")) {
        if (auto who = first_mailbox(mail::parse_address_list(*from))) {
            s.from_addr = who->addr;
            s.from_name = who->name;
        }
    }
    if (auto subject = mail::raw_header_text(fields, "Subject"); subject && !subject->empty()) s.subject = *subject;
    else s.subject = std::string(localized("(sans objet)", "(no subject)", "(kein Betreff)"));
    if (auto date = mail::raw_header_text(fields, "Date"))
        if (auto when = mail::parse_rfc5322_date(*date)) s.received_at = when->unix_seconds;
    // As the mail carried it, as the parsed path stores it.
    if (auto id = mail::raw_header_text(fields, "Message-ID"); id && !velta::normalize_message_id(*id).empty())
        s.message_id = std::move(*id);
    return s;
}

namespace {

// A message's list row and, when it parses, its full row: made before the
// store is locked, written with its UID inside the store's transaction.
struct CacheRows {
    EmailSummary summary;
    std::optional<EmailDetail> detail;  // none: listed from its raw headers
};

std::optional<std::string_view> opt_view(const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
}

// Builds the rows with UID 0 as a placeholder; write_cache_rows puts in the real one. This split
// lets the costly parsing run before the store is locked.
CacheRows cache_rows_of(std::string_view folder, std::string_view raw, bool seen, const mail::DetailEnv& env) {
    // Classification reads this block in both branches, so a message that does not parse still
    // gets a category and possibly a kind.
    const std::string_view block = header_block_of(raw);
    CacheRows rows;
    rows.detail = mail::cache_detail_from_raw(env, 0, std::string(folder), raw, seen, false);
    EmailSummary& s = rows.summary;
    if (!rows.detail) {
        // Listed from what its headers say; opening it answers the parse
        // error, and the raw bytes stay for a later, better parser.
        log::warn(kLog, "message POP3 illisible, conservé brut : {}", "analyse MIME impossible");
        s = pop3_raw_only_summary(0, folder, raw, seen);
        s.category = std::string(search::smart_category_name(
            search::categorize_by_headers(opt_view(s.from_addr), opt_view(s.subject), block)));
        if (auto kind = mail::classify_mail_kind(block, opt_view(s.from_addr), opt_view(s.subject), nullptr, false))
            s.kind = std::string(*kind);
        return rows;
    }
    const EmailDetail& d = *rows.detail;
    s.folder = d.folder;
    s.message_id = d.message_id;
    if (d.from) {
        s.from_addr = d.from->addr;
        s.from_name = d.from->name;
    }
    s.subject = d.subject;
    if (d.body_text) s.snippet = snippet_of(*d.body_text);
    s.received_at = d.date;
    s.seen = seen;
    // Inline images do not count: a mail whose one attachment is an embedded logo shows no
    // attachment mark.
    s.has_attachments = std::any_of(d.attachments.begin(), d.attachments.end(),
                                    [](const Attachment& a) { return !part_is_inline_image(a); });
    s.references = d.references;
    // The same rules as cached IMAP mail: list and campaign signals from the
    // real header block, automatic mail by its kind.
    s.category = std::string(
        search::smart_category_name(search::categorize_by_headers(opt_view(s.from_addr), opt_view(s.subject), block)));
    if (auto kind = mail::classify_mail_kind(block, opt_view(s.from_addr), opt_view(s.subject),
                                             d.calendar ? &*d.calendar : nullptr, d.reaction.has_value()))
        s.kind = std::string(*kind);
    return rows;
}

// Answers the kind the store kept.
Result<std::optional<std::string>> write_cache_rows(storage::Connection& c, const std::vector<search::Rule>& rules,
                                                    std::string_view account_id, std::string_view folder,
                                                    std::uint32_t uid, CacheRows& rows) {
    // The placeholder UID must be replaced in both rows before their upserts, or they would be
    // stored under UID 0.
    rows.summary.uid = uid;
    VELTA_TRY(storage::db_upsert_email_summary_row(c, rules, account_id, folder, rows.summary));
    // A message listed from its raw headers has no full row to write, so the kind just computed is
    // the answer.
    if (!rows.detail) return rows.summary.kind;
    rows.detail->uid = uid;
    VELTA_TRY(storage::db_upsert_cached_email_row(c, account_id, folder, *rows.detail));
    // Read back from the row within the same transaction, so the caller acts on what the table
    // holds after both upserts.
    return c.query_row("SELECT kind FROM emails_cache WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                       {account_id, folder, uid}, storage::col0_opt_text);
}

}  // namespace

Result<std::optional<std::string>> pop3_write_cache_rows(storage::Db& db, std::string_view account_id,
                                                         std::string_view folder, std::uint32_t uid,
                                                         std::string_view raw, bool seen, const mail::DetailEnv& env) {
    // For a message whose raw bytes already have a UID. Both rows go into one transaction, so a
    // failure of the second upsert does not leave the list row alone.
    CacheRows rows = cache_rows_of(folder, raw, seen, env);
    const auto rules = search::load_category_rules(db);
    auto kind = db.with_connection([&](storage::Connection& c) {
        return storage::with_transaction(c, [&]() { return write_cache_rows(c, rules, account_id, folder, uid, rows); });
    });
    // Signalled after the transaction has succeeded, so the indexer does not wake for rows it
    // cannot see yet. A message without a full row sends no signal.
    if (kind.ok() && rows.detail) db.notify_index_wakeup();
    return kind;
}

void pop3_record_reports(storage::Db& db, std::string_view account_id, const std::optional<std::string>& kind,
                         std::string_view raw) {
    // An empty kind equals neither string, so ordinary mail does nothing here. A report that does
    // not parse is dropped quietly, as the message itself is already stored.
    if (kind == "receipt") {
        auto report = mail::parse_mdn_report(raw);
        if (!report) return;
        if (auto r = mail::store_checked_read_receipt(db, account_id, *report); !r.ok())
            log::warn(kLog, "accusé de lecture POP3 non enregistré : {}", r.error().text());
    } else if (kind == "dsn") {
        auto report = mail::parse_delivery_status_report(raw);
        if (!report) return;
        // The Message-ID of the report mail itself, passed along when it has one that is not
        // empty.
        std::optional<std::string> notice;
        if (auto parsed = mail::parse_message(raw))
            if (auto id = parsed->message_id(); id && !id->empty()) notice = *id;
        if (auto r = mail::store_checked_delivery_report(db, account_id, *report, notice); !r.ok())
            log::warn(kLog, "avis de remise POP3 non enregistré : {}", r.error().text());
    }
}

Result<> DbPop3Store::running() const {
    // Without a stop token the store is always running. Otherwise each public operation checks
    // this before it touches the database.
    if (stop_ && stop_->is_cancelled()) return AppError::message("watcher stopped");
    return ok();
}

Result<storage::Pop3UidlMap> DbPop3Store::known() {
    VELTA_TRY(running());
    // Repair is best effort: if this query fails, the known ids are still loaded and the sync can
    // go on.
    if (auto unfinished = storage::db_pop3_downloads_without_row(*db_, account_id_, kInbox); unfinished.ok()) {
        for (std::uint32_t uid : *unfinished) {
            auto raw = storage::db_get_local_message(*db_, account_id_, kInbox, uid);
            // Without its raw bytes there is nothing to rebuild the rows from, so the message is
            // left as it is.
            if (!raw.ok() || !*raw) continue;
            // A view into the buffer held by raw, valid for this round of the loop.
            const std::string_view bytes(reinterpret_cast<const char*>((*raw)->data()), (*raw)->size());
            auto done = pop3_write_cache_rows(*db_, account_id_, kInbox, uid, bytes, false, env_);
            if (!done.ok()) {
                log::warn(kLog, "message POP3 {} toujours sans fiche : {}", uid, done.error().text());
                // One message that cannot be completed must not keep the others, or the whole
                // listing, from loading.
                continue;
            }
            // The cut-short import never reached its receipt or report either.
            pop3_record_reports(*db_, account_id_, *done, bytes);
        }
    }
    return storage::db_list_pop3_uidls(*db_, account_id_);
}

// A batch of one. Taking front() relies on import_all setting failed whenever it stored nothing.
Result<ImportedMessage> DbPop3Store::import(std::string_view uidl, const std::string& raw, std::int64_t now) {
    std::vector<Pop3Fetched> one;
    one.push_back({std::string(uidl), raw});
    Pop3BatchOutcome outcome = import_all(one, now);
    if (outcome.failed) return std::move(*outcome.failed);
    return outcome.stored.front();
}

Pop3BatchOutcome DbPop3Store::import_all(const std::vector<Pop3Fetched>& batch, std::int64_t now) {
    if (auto stopped = running(); !stopped.ok()) return Pop3BatchOutcome{{}, stopped.error()};
    // Parsed and classified before the store is locked; then one commit, so
    // the search index and the journal are written once for the batch.
    std::vector<CacheRows> rows;
    // The spans point into the batch's own strings, so batch must stay unchanged until the store
    // call returns. Position i means the same message in batch, rows, items and kinds.
    std::vector<storage::Pop3DownloadItem> items;
    rows.reserve(batch.size());
    items.reserve(batch.size());
    for (const Pop3Fetched& m : batch) {
        rows.push_back(cache_rows_of(kInbox, m.raw, false, env_));
        items.push_back({m.uidl, std::span(reinterpret_cast<const std::uint8_t*>(m.raw.data()), m.raw.size())});
    }
    const auto rules = search::load_category_rules(*db_);
    std::vector<std::optional<std::string>> kinds(batch.size());
    // Called back by the store with the message's position and its newly given UID. The kind is
    // kept aside because reports are handled later, once the store call is over.
    auto write_rows = [&](storage::Connection& c, std::size_t i, std::uint32_t uid) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(kinds[i], write_cache_rows(c, rules, account_id_, kInbox, uid, rows[i]));
        return ok();
    };
    Pop3BatchOutcome out;
    auto stored = storage::db_put_pop3_downloads(*db_, account_id_, kInbox, items, now, write_rows);
    // The store call failed as a whole, so stored stays empty and the caller reads the failure as
    // that of the first message.
    if (!stored) {
        out.failed = std::move(stored).error();
        return out;
    }
    bool indexed = false;
    // Goes in batch order and stops at the first message without rows, so out.stored is always a
    // prefix of the batch. If the third message fails here, it holds two entries and failed
    // describes the third.
    for (std::size_t i = 0; i < stored->stored.size(); ++i) {
        storage::Pop3Download& d = stored->stored[i];
        // Recorded without its rows: finished by the next run's known().
        if (d.rows_failed) {
            out.failed = std::move(*d.rows_failed);
            break;
        }
        // One parsed message is enough for a wake-up, and it stays due even if a later message
        // ends the loop.
        indexed = indexed || rows[i].detail.has_value();
        pop3_record_reports(*db_, account_id_, kinds[i], batch[i].raw);
        out.stored.push_back(ImportedMessage{d.uid, kinds[i].has_value()});
    }
    // A rows failure found above comes earlier in the batch than the point where the store
    // stopped, so it is kept.
    if (!out.failed) out.failed = std::move(stored->stopped);
    if (indexed) db_->notify_index_wakeup();
    return out;
}

Result<> DbPop3Store::forget_except(const std::unordered_set<std::string>& keep) {
    VELTA_TRY(running());
    VELTA_TRY(storage::db_delete_pop3_uidls(*db_, account_id_, keep));
    return ok();
}

}  // namespace velta::pop3
