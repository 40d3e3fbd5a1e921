/*
 * Writes mails into emails_cache in two shapes: a full row built from a downloaded EmailDetail,
 * and a lighter summary row built from a listing. Both are upserts on account, folder and UID that
 * leave alone the columns they do not carry, so either can follow the other; a summary that brings
 * another message under a known UID first clears the old body and extras. Functions that take the
 * Db prepare their texts or load the category rules before they take the connection, then write
 * inside a transaction. The two batch stores cut a long list into holds limited by a WriteHold and
 * let other users of the database in between them. Flag updates, deletion and the stored folder
 * list are separate statements at the end.
 */
#include "storage/db/mail_cache_writes.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "records/attachment_for_cache.h"
#include "core/log.h"
#include "core/message_id.h"
#include "json/convert.h"
#include "storage/category_rules_loader.h"
#include "storage/clock.h"
#include "storage/db/example_keys.h"
#include "storage/db/mail_extras.h"
#include "storage/db/mail_labels.h"
#include "storage/db/search_index.h"
#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::db::mail_cache_writes";

template <class T>
std::string json_or_empty_list(const T& v) {
    return json::to_text(v);  // the record writers cannot fail on these forms
}

// The view points into the caller's string, so it may be used only while that optional lives
// unchanged.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// A mail cached anew takes the category the user chose for it, as its labels
// (kept by cache id) come back with it: no decision pass needed in between.
// A row already cached keeps its own.
std::string upsert_cached_statement() {
    // ?1 to ?25 follow the order of the values bound in write_cached_row; category_user has no
    // value of its own and is worked out from the account (?2) and the Message-ID (?5). The
    // newline inside the mdn_sent clause must stay: it ends the SQL comment, which would otherwise
    // swallow the rest of the assignments.
    return "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, from_name, subject, "
           "received_at, seen, flagged, body_text, body_html, has_attachments, attachments_json, to_json, cc_json, "
           "body_cached_at, references_json, receipt_to, mdn_sent, meta_json, answered, forwarded, security_json, "
           "category_user) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,"
           "?23,?24,?25," + chosen_category_of_mail("?2", "?5") + ") "
    "ON CONFLICT(account_id, folder, uid) DO UPDATE SET message_id = excluded.message_id, from_addr = "
    "excluded.from_addr, from_name = excluded.from_name, subject = excluded.subject, received_at = "
    "excluded.received_at, seen = excluded.seen, flagged = excluded.flagged, body_text = excluded.body_text, "
    "body_html = excluded.body_html, has_attachments = excluded.has_attachments, attachments_json = "
    "excluded.attachments_json, to_json = excluded.to_json, cc_json = excluded.cc_json, body_cached_at = "
    "excluded.body_cached_at, references_json = excluded.references_json, receipt_to = excluded.receipt_to, "
    "mdn_sent = MAX(emails_cache.mdn_sent, excluded.mdn_sent) -- traitée ici reste traitée, même si le serveur l'ignore\n"
    ", meta_json = excluded.meta_json, answered = excluded.answered, forwarded = excluded.forwarded, security_json = "
    "excluded.security_json";
}

// ?2 to ?5 are the numbers of summary_statement, into which this text is spliced, so they must
// change together. The TRIM makes a listed "<a@b>" compare as "a@b"; a mail_extras row without a
// Message-ID matches on account, folder and UID alone.
constexpr std::string_view kSettledAutomaticKind =
    "EXISTS (SELECT 1 FROM mail_extras x WHERE x.account_id = ?2 AND x.folder = ?3 AND x.uid = ?4 AND x.kind = '' "
    "AND (x.message_id IS NULL OR x.message_id = TRIM(COALESCE(?5, ''), '<> ')))";
// Only these two kinds can be turned into NULL by the settled test; any other kind is stored as it
// comes.
constexpr std::string_view kAutomaticKinds = "('reaction', 'calendar-reply')";

// ?23: the stored row holds the same message, the Message-IDs compared in
// key form. A body read stores them bare and a listing with their brackets;
// relisting an unchanged message must not take it out of its conversation
// until the next threading pass.
std::string summary_statement() {
    // On a conflict, COALESCE keeps the stored automatic category, kind, reply headers, priority
    // and expiry when the listing brings none, while category_rule is overwritten even by NULL, so
    // a rule that stopped matching loses its effect. thread_id survives only if the message and
    // subject are the same and the reply headers are absent or unchanged. IS is used there because
    // it treats two NULLs as equal, where = would yield NULL and drop the conversation.
    return fmt::format(
        "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, from_name, subject, snippet, "
        "received_at, seen, flagged, has_attachments, category_auto, category_rule, kind, in_reply_to, thread_refs, "
        "answered, forwarded, priority, expires_at, category_user) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15, CASE WHEN ?16 IN {kinds} AND {settled} THEN NULL ELSE ?16 END, ?17, ?18, ?19, ?20, "
        "?21, ?22, {chosen}) "
        "ON CONFLICT(account_id, folder, uid) DO UPDATE SET message_id = excluded.message_id, from_addr = "
        "excluded.from_addr, from_name = excluded.from_name, subject = excluded.subject, snippet = excluded.snippet, "
        "received_at = excluded.received_at, seen = excluded.seen, flagged = excluded.flagged, has_attachments = "
        "excluded.has_attachments, category_auto = COALESCE(excluded.category_auto, emails_cache.category_auto), "
        "category_rule = excluded.category_rule, kind = CASE WHEN COALESCE(excluded.kind, emails_cache.kind) IN "
        "{kinds} AND {settled} THEN NULL ELSE COALESCE(excluded.kind, emails_cache.kind) END, in_reply_to = "
        "COALESCE(excluded.in_reply_to, emails_cache.in_reply_to), thread_refs = COALESCE(excluded.thread_refs, "
        "emails_cache.thread_refs), answered = excluded.answered, forwarded = excluded.forwarded, priority = "
        "COALESCE(excluded.priority, emails_cache.priority), expires_at = COALESCE(excluded.expires_at, "
        "emails_cache.expires_at), thread_id = CASE WHEN ?23 AND "
        "emails_cache.subject IS excluded.subject AND (excluded.in_reply_to IS NULL OR excluded.in_reply_to IS "
        "emails_cache.in_reply_to) AND (excluded.thread_refs IS NULL OR excluded.thread_refs IS "
        "emails_cache.thread_refs) THEN emails_cache.thread_id ELSE NULL END",
        fmt::arg("kinds", kAutomaticKinds), fmt::arg("settled", kSettledAutomaticKind),
        fmt::arg("chosen", chosen_category_of_mail("?2", "?5")));
}

}  // namespace

namespace {

// What the full row binds, made before the connection is taken.
struct CachedRowText {
    std::string id, attachments_json, to_json, cc_json, references_json, sender_text;
    // The sender fields stay empty for a mail without a sender. body is the text for the search
    // entry; the row itself stores the mail's own body_text and body_html.
    std::optional<std::string> from_addr, from_name, body;
};

// Works from the mail alone and needs no connection, which is what lets the callers that take the
// Db run it before they hold one.
CachedRowText cached_row_text(std::string_view account_id, std::string_view folder, const EmailDetail& mail) {
    CachedRowText t;
    std::vector<Attachment> cached;
    cached.reserve(mail.attachments.size());
    for (const Attachment& a : mail.attachments) cached.push_back(attachment_for_cache(a));
    t.attachments_json = json_or_empty_list(cached);
    t.to_json = json_or_empty_list(mail.to);
    t.cc_json = json_or_empty_list(mail.cc);
    t.references_json = json_or_empty_list(mail.references);
    if (mail.from) {
        t.from_addr = mail.from->addr;
        t.from_name = mail.from->name;
    }
    t.id = mail_cache_id(account_id, folder, mail.uid);
    t.body = search_body_text(mail.body_text, mail.body_html);
    // Reads from_name and from_addr from t, so it has to come after the block that fills them.
    t.sender_text = search_sender_text(t.from_name, t.from_addr);
    return t;
}

// Writes the mail row and its search entry, not the extras, which each caller saves itself. It
// opens no transaction: the caller's must cover both statements, or a failure of the second would
// leave a row without its search entry.
Result<> write_cached_row(Connection& c, std::string_view account_id, std::string_view folder, const EmailDetail& mail,
                          const CachedRowText& t, std::int64_t now) {
    const std::string meta_json = json::to_text(mail.meta);
    std::optional<std::string> security_json;
    // A mail without security data binds NULL, and the upsert then replaces what was stored
    // before.
    if (mail.security) security_json = json::to_text(*mail.security);
    // Built on the first call and shared by the later ones, since the text does not depend on the
    // mail.
    static const std::string upsert = upsert_cached_statement();
    VELTA_TRY(c.execute(upsert,
                        {t.id, account_id, folder, mail.uid, mail.message_id, t.from_addr, t.from_name, mail.subject,
                         mail.date, mail.seen, mail.flagged, mail.body_text, mail.body_html, !mail.attachments.empty(),
                         t.attachments_json, t.to_json, t.cc_json, now, t.references_json, mail.receipt_to,
                         mail.mdn_sent, meta_json, mail.meta.answered, mail.meta.forwarded, security_json}));
    return db_write_search_entry(c, t.id, mail.subject, t.body, t.sender_text, now);
}

// Only the two bodies count towards a hold's byte limit: a 300-byte text with a 700-byte HTML part
// gives 1000, whatever attachments the mail has.
std::size_t held_bytes(const EmailDetail& m) {
    return (m.body_text ? m.body_text->size() : 0) + (m.body_html ? m.body_html->size() : 0);
}

}  // namespace

// The row and its search entry are written in one transaction, the extras by a separate call
// afterwards. An error from the extras is therefore returned with the row already stored; calling
// again simply rewrites the same row.
Result<> db_upsert_cached_email(Db& db, std::string_view account_id, std::string_view folder,
                                const EmailDetail& mail) {
    const std::int64_t now = unix_seconds_now();

    const CachedRowText text = cached_row_text(account_id, folder, mail);
    VELTA_TRY(db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> { return write_cached_row(c, account_id, folder, mail, text, now); });
    }));
    VELTA_TRY(db_save_mail_extras(db, account_id, folder, mail));
    // Sent after the writes have succeeded, so that whoever wakes up finds the new entry.
    db.notify_index_wakeup();
    return ok();
}

// For a caller that already holds the connection. It opens no transaction and sends no index
// wakeup, so both are up to that caller.
Result<> db_upsert_cached_email_row(Connection& c, std::string_view account_id, std::string_view folder,
                                    const EmailDetail& mail) {
    const CachedRowText text = cached_row_text(account_id, folder, mail);
    VELTA_TRY(write_cached_row(c, account_id, folder, mail, text, unix_seconds_now()));
    return db_save_mail_extras_row(c, account_id, folder, mail);
}

namespace {

// Where a hold stops: the rows it wrote against its limits, the time since it
// took the connection.
class HoldMeter {
public:
    // Keeps a reference to the hold, which must outlive the meter. Built inside the transaction,
    // so time spent waiting for the connection does not count.
    explicit HoldMeter(const WriteHold& hold) : hold_(hold), started_(std::chrono::steady_clock::now()) {}
    void wrote(std::size_t bytes) {
        ++rows_;
        bytes_ += bytes;
    }
    bool full() const {
        // A hold always writes at least one row. Without this, a limit of zero would end each hold
        // before its first row and the batch loops would never advance.
        if (rows_ == 0) return false;
        // Limits are checked after a row is counted, so the last row may overshoot. With max_bytes
        // at 1000 and mails of 600 bytes, the first leaves 600 and the loop goes on, the second
        // makes 1200 and the hold ends.
        return rows_ >= hold_.max_rows || bytes_ >= hold_.max_bytes ||
               std::chrono::steady_clock::now() - started_ >= hold_.max_work;
    }

private:
    const WriteHold& hold_;
    std::chrono::steady_clock::time_point started_;
    std::size_t rows_ = 0, bytes_ = 0;
};

// Must be called with the connection released, or nobody could get in. A hook given by the caller
// replaces let_waiters_in rather than adding to it, so a hook that should yield has to do so
// itself.
void between_write_holds(Db& db, const WriteHold& hold) {
    if (hold.between) hold.between();
    else db.let_waiters_in();
}

}  // namespace

// Each hold is its own transaction, and the first error ends the call. Mails of earlier holds stay
// stored, those of the failing hold do not, and no wakeup is sent in that case.
Result<> db_store_cached_emails(Db& db, std::string_view account_id, std::string_view folder,
                                const std::vector<EmailDetail>& mails, const WriteHold& hold) {
    // One time for the whole batch, so its mails share the same body_cached_at however many holds
    // it takes.
    const std::int64_t now = unix_seconds_now();
    // The bound texts are made before the connection is taken, so each hold only writes.
    std::vector<CachedRowText> texts;
    // texts runs parallel to mails: texts[at] belongs to mails[at], so neither may be reordered or
    // filtered alone.
    texts.reserve(mails.size());
    for (const EmailDetail& m : mails) texts.push_back(cached_row_text(account_id, folder, m));
    std::size_t at = 0;
    while (at < mails.size()) {
        // Skipped before the first hold, when nothing has been held yet.
        if (at > 0) between_write_holds(db, hold);
        VELTA_TRY(db.with_connection([&](Connection& c) {
            return with_transaction(c, [&]() -> Result<> {
                HoldMeter meter(hold);
                while (at < mails.size() && !meter.full()) {
                    const EmailDetail& m = mails[at];
                    VELTA_TRY(write_cached_row(c, account_id, folder, m, texts[at], now));
                    VELTA_TRY(db_save_mail_extras_row(c, account_id, folder, m));
                    meter.wrote(held_bytes(m));
                    // at lives outside the holds, so the next one resumes where this one stopped.
                    // It moves only once both the row and its extras are written.
                    ++at;
                }
                return ok();
            });
        }));
    }
    if (!mails.empty()) db.notify_index_wakeup();
    return ok();
}

namespace {

// What a summary row binds beside the summary itself: made before the
// connection is taken.
struct SummaryRowValues {
    std::string id;
    // Left empty, the two behave differently in the upsert: thread_refs keeps the stored value,
    // rule_category clears it.
    std::optional<std::string> thread_refs, rule_category;
};

// Needs no connection either. The rules see the summary through views into s, which are used only
// during the matching call.
SummaryRowValues summary_row_values(const std::vector<search::Rule>& rules, std::string_view account_id,
                                    std::string_view folder, const EmailSummary& s) {
    SummaryRowValues v;
    v.id = mail_cache_id(account_id, folder, s.uid);
    // A listing without references leaves this unset instead of writing an empty list, which
    // COALESCE would take for a value and put in place of the stored references.
    if (!s.references.empty()) v.thread_refs = json::to_text(s.references);
    const auto rule = search::first_matching_rule_category(
        rules, search::RuleTarget{view(s.from_addr), view(s.from_name), view(s.subject), view(s.snippet), s.has_attachments});
    if (rule) v.rule_category = std::string(*rule);
    return v;
}

// A stored row whose value cannot be read back (text that is not UTF-8):
// the fault of that row, as a value of the wrong type is, never of the store.
AppError unreadable_row(std::string_view id, const AppError& e) {
    // The mismatch code is what refuses_the_row looks for, so db_upsert_email_summaries drops this
    // one row instead of reporting a failure of the store.
    return AppError::database(fmt::format("ligne {} illisible : {}", id, e.inner()), SQLITE_MISMATCH);
}

// The statements of a summary write, prepared once for a whole transaction:
// preparing the long upsert again for every row cost more than running it.
struct SummaryWriter {
    // All four belong to the connection they were prepared on, so they may be run, reset and
    // finalized only while it is held.
    Statement stored, clear_body, clear_extras, upsert;

    static Result<SummaryWriter> prepare(Connection& c) {
        static const std::string statement = summary_statement();
        SummaryWriter w;
        VELTA_ASSIGN_OR_RETURN(w.stored, c.prepare("SELECT message_id FROM emails_cache WHERE id = ?1"));
        // Empties the body columns but keeps the row, which the upsert then updates. mdn_sent goes
        // back to 0 because it concerned the former message; otherwise the MAX in the full upsert
        // would carry a 1 over to a different mail.
        VELTA_ASSIGN_OR_RETURN(w.clear_body,
                               c.prepare("UPDATE emails_cache SET body_cached_at = NULL, body_text = NULL, body_html = "
                                         "NULL, attachments_json = NULL, to_json = NULL, cc_json = NULL, receipt_to = NULL, "
                                         "mdn_sent = 0 WHERE id = ?1"));
        VELTA_ASSIGN_OR_RETURN(w.clear_extras,
                               c.prepare("DELETE FROM mail_extras WHERE account_id = ?1 AND folder = ?2 AND uid = ?3"));
        VELTA_ASSIGN_OR_RETURN(w.upsert, c.prepare(statement));
        return w;
    }

    // The outer optional tells whether a row exists, the inner one whether it has a Message-ID.
    // write needs the difference: no row means nothing to clear, while a row without an ID may
    // hold another message's body.
    Result<std::optional<std::optional<std::string>>> stored_message_id(std::string_view id) {
        // The statement is reused for each row, and an earlier call that failed in step returned
        // without resetting it.
        stored.reset();
        VELTA_TRY(stored.bind({id}));
        VELTA_ASSIGN_OR_RETURN(bool has, stored.step());
        std::optional<std::optional<std::string>> out;
        if (has) {
            auto text = stored.row().opt_text(0);
            if (!text.ok()) {
                stored.reset();
                return unreadable_row(id, text.error());
            }
            out = std::move(*text);
        }
        // Done only after the text has been taken out, since the reset ends access to the row.
        // Left open, the SELECT would keep its read going across the writes and between holds.
        stored.reset();
        return out;
    }

    // One row inside the caller's transaction, with the rules already read.
    Result<> write(const std::vector<search::Rule>& rules, std::string_view account_id, std::string_view folder,
                   const EmailSummary& s) {
        // Works out the values while the connection is held, which suits single rows and short
        // pages; db_store_email_summaries computes them ahead and calls the other overload.
        return write(account_id, folder, s, summary_row_values(rules, account_id, folder, s));
    }

    // Runs up to four statements that depend on each other, so the caller must have a transaction
    // open. The values must have been computed from this same summary, account and folder.
    Result<> write(std::string_view account_id, std::string_view folder, const EmailSummary& s,
                   const SummaryRowValues& v) {
        const std::string& id = v.id;
        const std::optional<std::string>& thread_refs = v.thread_refs;
        const std::optional<std::string>& rule_category = v.rule_category;
        // Another message under the same UID (a folder recreated, a reused
        // UID): the old body and extras must never be shown, quoted or
        // forwarded with the new summary.
        VELTA_ASSIGN_OR_RETURN(auto before, stored_message_id(id));
        // A missing Message-ID gives an empty key, so a stored row without one and a listing
        // without one count as the same message and the body is kept.
        auto key = [](const std::optional<std::string>& m) { return m ? normalize_message_id(*m) : std::string(); };
        // Also false when no row is stored yet; the upsert then inserts, and ?23, read only on a
        // conflict, has no effect.
        const bool same_message = before && key(*before) == key(s.message_id);
        if (before && !same_message) {
            VELTA_TRY(clear_body.execute({id}));
            // Has to come before the upsert, which consults mail_extras to decide the kind: a
            // leftover row without a Message-ID would match and could blank the kind of the new
            // message.
            VELTA_TRY(clear_extras.execute({account_id, folder, s.uid}));
        }
        // The order of these values is the numbering ?1 to ?23 of summary_statement; one inserted
        // in the middle shifts all those after it, including the numbers used in the settled test.
        VELTA_TRY(upsert.execute({id, account_id, folder, s.uid, s.message_id, s.from_addr, s.from_name, s.subject,
                                  s.snippet, s.received_at, s.seen, s.flagged, s.has_attachments, s.category,
                                  rule_category ? SqlParam(*rule_category) : SqlParam(nullptr), s.kind, s.in_reply_to,
                                  thread_refs, s.flags.answered, s.flags.forwarded, s.flags.priority, s.flags.expires,
                                  same_message}));
        return ok();
    }
};

// The row itself was refused (a constraint, a trigger, a value too large, a
// stored row that cannot be read back), as opposed to the store failing to
// write at all.
bool refuses_the_row(const AppError& e) {
    // Other codes, such as SQLITE_BUSY or SQLITE_FULL, say nothing about the row and count as a
    // failure of the store.
    const int code = e.db_code();
    return e.kind() == AppError::Kind::Database &&
           (code == SQLITE_CONSTRAINT || code == SQLITE_TOOBIG || code == SQLITE_MISMATCH);
}

// All rows or none: the first error leaves the transaction, and the caller decides whether to try
// the rows again singly.
Result<> upsert_summary_rows(Connection& c, const std::vector<search::Rule>& rules, std::string_view account_id,
                             std::string_view folder, std::span<const EmailSummary> rows) {
    return with_transaction(c, [&]() -> Result<> {
        // Local to the transaction body, so the statements are finalized while the connection is
        // still held.
        VELTA_ASSIGN_OR_RETURN(SummaryWriter writer, SummaryWriter::prepare(c));
        for (const auto& s : rows) VELTA_TRY(writer.write(rules, account_id, folder, s));
        return ok();
    });
}

}  // namespace

// Expects the caller's transaction and rules already loaded. It prepares the four statements at
// each call, so it is meant for single rows rather than long lists.
Result<> db_upsert_email_summary_row(Connection& c, const std::vector<search::Rule>& rules,
                                     std::string_view account_id, std::string_view folder, const EmailSummary& s) {
    VELTA_ASSIGN_OR_RETURN(SummaryWriter writer, SummaryWriter::prepare(c));
    return writer.write(rules, account_id, folder, s);
}

Result<> db_upsert_email_summary(Db& db, std::string_view account_id, std::string_view folder,
                                 const EmailSummary& s) {
    // Loaded before the connection is taken, since the loader asks the Db itself for what it
    // needs.
    const auto rules = search::load_category_rules(db);
    return db.with_connection([&](Connection& c) -> Result<> {
        return upsert_summary_rows(c, rules, account_id, folder, std::span(&s, 1));
    });
}

// Tries the whole page in one transaction and falls back to one per row. For 50 summaries of which
// one breaks a constraint, the first pass stores none, the second stores 49 and logs the other,
// and store_failure stays empty.
SummariesStored db_upsert_email_summaries(Db& db, std::string_view account_id, std::string_view folder,
                                          const std::vector<EmailSummary>& summaries) {
    SummariesStored out;
    if (summaries.empty()) return out;
    const auto rules = search::load_category_rules(db);
    auto together = db.with_connection(
        [&](Connection& c) -> Result<> { return upsert_summary_rows(c, rules, account_id, folder, summaries); });
    if (together.ok()) {
        out.stored = summaries.size();
        return out;
    }
    // One bad row must not cost the page its other rows: store them one by one.
    for (const auto& s : summaries) {
        auto one = db.with_connection([&](Connection& c) -> Result<> {
            return upsert_summary_rows(c, rules, account_id, folder, std::span(&s, 1));
        });
        if (one.ok()) {
            // Counting starts from zero here, because the failed common transaction left no row
            // behind.
            ++out.stored;
        } else if (refuses_the_row(one.error())) {
            log::warn(kLog, "résumé {} de {} écarté : {}", s.uid, folder, one.error().text());
        } else if (!out.store_failure) {
            // The first failure of the store is the one reported. The loop still goes on, so
            // stored can be above zero alongside it.
            out.store_failure = std::move(one).error();
        }
    }
    return out;
}

// Unlike db_upsert_email_summaries, it does not set bad rows aside: the first error ends the call,
// with the summaries of earlier holds kept and those of the current one undone.
Result<> db_store_email_summaries(Db& db, std::string_view account_id, std::string_view folder,
                                  const std::vector<EmailSummary>& summaries, const WriteHold& hold) {
    if (summaries.empty()) return ok();
    const auto rules = search::load_category_rules(db);
    std::vector<SummaryRowValues> values;
    values.reserve(summaries.size());
    for (const auto& s : summaries) values.push_back(summary_row_values(rules, account_id, folder, s));
    // Prepared in the first hold and kept for the others: reset between
    // holds, the statements hold no lock of the file. Finalizing touches the
    // connection, so it happens under the lock too.
    std::optional<SummaryWriter> writer;
    // Declared after writer, so it is destroyed first, on each way out including an early error
    // return. By the time writer's own destructor runs, its statements are already gone and it no
    // longer touches the connection.
    struct FinalizeHeld {
        Db& db;
        std::optional<SummaryWriter>& writer;
        ~FinalizeHeld() {
            // Ignores poison so that the statements are finalized under the lock even if a hold
            // went badly. If none were prepared, the connection is not taken at all.
            if (writer) (void)db.with_connection_ignoring_poison([&](Connection&) -> Result<> {
                writer.reset();
                return ok();
            });
        }
    } finalize{db, writer};
    std::size_t at = 0;
    while (at < summaries.size()) {
        if (at > 0) between_write_holds(db, hold);
        VELTA_TRY(db.with_connection([&](Connection& c) -> Result<> {
            return with_transaction(c, [&]() -> Result<> {
                // True only in the first hold; the later ones reuse the statements, which belong
                // to the same connection.
                if (!writer) {
                    VELTA_ASSIGN_OR_RETURN(SummaryWriter prepared, SummaryWriter::prepare(c));
                    writer = std::move(prepared);
                }
                HoldMeter meter(hold);
                while (at < summaries.size() && !meter.full()) {
                    VELTA_TRY(writer->write(account_id, folder, summaries[at], values[at]));
                    // Summaries count no bytes, so the hold ends on its rows or its time; a
                    // max_bytes of 0 would still end it after each row.
                    meter.wrote(0);
                    ++at;
                }
                return ok();
            });
        }));
    }
    return ok();
}

Result<> db_set_email_flag(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                           std::string_view flag, bool value) {
    // An unknown flag is ignored and reported as success, with nothing written.
    if (flag != "seen" && flag != "flagged" && flag != "answered" && flag != "forwarded") return ok();
    // A column name cannot be a bound parameter, so the flag goes into the text itself; the test
    // above limits it to four column names. Any flag added there must also be a column of
    // emails_cache.
    const std::string sql =
        fmt::format("UPDATE emails_cache SET {} = ?1 WHERE account_id = ?2 AND folder = ?3 AND uid = ?4", flag);
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute(sql, {value, account_id, folder, uid}));
        return ok();
    });
}

// Later downloads of the same message keep this 1 through the MAX in the full upsert; only a
// summary for another message under the UID sets it back to 0. A mail that is not cached is no
// error.
Result<> db_mark_mdn_sent(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("UPDATE emails_cache SET mdn_sent = 1 WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                            {account_id, folder, uid}));
        return ok();
    });
}

// Removes the mail with its search entry, labels and local record in one transaction, so a failure
// midway leaves them all in place. A mail that is not cached deletes nothing and succeeds.
Result<> db_delete_cached_email(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid) {
    const std::string id = mail_cache_id(account_id, folder, uid);
    return db.with_connection([&](Connection& c) -> Result<> {
        // Kept outside the transaction body because the vector index is updated after it.
        std::optional<std::int64_t> search_rowid;
        VELTA_TRY(with_transaction(c, [&]() -> Result<> {
            auto rowid = c.query_opt("SELECT rowid FROM emails_search_meta WHERE cache_id = ?1", {id}, col0_int64);
            if (rowid.ok()) search_rowid = *rowid;
            if (rowid.ok() && *rowid) {
                // The text and vector rows share the rowid of emails_search_meta, the only one of
                // the three looked up by cache id, so it is read before any of them is deleted.
                VELTA_TRY(c.execute("DELETE FROM emails_fts WHERE rowid = ?1", {**rowid}));
                VELTA_TRY(c.execute("DELETE FROM emails_vec WHERE rowid = ?1", {**rowid}));
                VELTA_TRY(c.execute("DELETE FROM emails_search_meta WHERE rowid = ?1", {**rowid}));
            }
            VELTA_TRY(c.execute("DELETE FROM email_labels WHERE cache_id = ?1", {id}));
            VELTA_TRY(c.execute("DELETE FROM email_sem WHERE cache_id = ?1", {id}));
            VELTA_TRY(c.execute("DELETE FROM emails_cache WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                                {account_id, folder, uid}));
            VELTA_TRY(c.execute("DELETE FROM local_messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                                {account_id, folder, uid}));
            return ok();
        }));
        // The vector index is not part of the SQL transaction. Erasing earlier would lose the
        // vector even if the deletes were then rolled back.
        if (search_rowid) db.vector_index().erase(*search_rowid);
        return ok();
    });
}

// Replaces the account's whole list, kept as one JSON row. An empty list is stored as such and
// does not remove the row, so folders that are gone disappear only because the new list lacks
// them.
Result<> db_set_cached_folders(Db& db, std::string_view account_id, const std::vector<Folder>& folders) {
    const std::string text = json::to_text(folders);
    const std::int64_t now = unix_seconds_now();
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT INTO folders_cache (account_id, json, updated_at) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT(account_id) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at",
                            {account_id, text, now}));
        return ok();
    });
}

}  // namespace velta::storage
