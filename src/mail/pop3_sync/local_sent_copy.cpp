/*
 * Files a sent message in the local Sent folder as raw bytes, a summary row and a search entry.
 * store takes the next local uid, writes the bytes, then the summary made by copy_of, then the
 * search entry, and wakes the indexer last. The first failing step ends the sequence, and the
 * caller gets an outcome instead of an error.
 */
#include "mail/pop3_sync/local_sent_copy.h"

#include <algorithm>
#include <span>

#include "core/log.h"
#include "records/local_folders.h"
#include "mail/mime/parsed_message.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/clock.h"
#include "storage/db/mail_labels.h"
#include "storage/db/pop3_local.h"
#include "storage/db/search_index.h"
#include "storage/row_helpers.h"
#include "storage/search_text.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::local";

struct SentCopy {
    EmailSummary summary;
    std::optional<std::string> search_body;
};

SentCopy copy_of(std::uint32_t uid, std::string_view raw) {
    SentCopy copy;
    EmailSummary& s = copy.summary;
    s.uid = uid;
    s.folder = std::string(kLocalSent);
    s.seen = true;
    auto parsed = parse_message(raw);
    if (!parsed) return copy;  // kept raw; the row still lists it
    if (auto id = parsed->message_id()) s.message_id = "<" + *id + ">";
    s.subject = parsed->subject();
    if (auto date = parsed->date()) s.received_at = date->unix_seconds;
    // The first member that sets from_addr wins; for later ones, in further entries too, the inner
    // loop breaks at once.
    for (const auto& entry : parsed->from())
        for (const auto& m : entry.members) {
            if (s.from_addr) break;
            s.from_addr = m.address;
            s.from_name = m.name;
        }
    s.has_attachments = !parsed->attachments.empty();
    // Only the first id is kept when the header names several.
    s.in_reply_to = parsed->in_reply_to().empty() ? std::nullopt
                                                   : std::optional<std::string>("<" + parsed->in_reply_to().front() + ">");
    for (const auto& r : parsed->references()) s.references.push_back("<" + r + ">");
    auto text = parsed->body_text();
    if (text) {
        // At most 200 bytes, moved back to the start of a UTF-8 character. If a two-byte character
        // sits at 199 and 200, the cut becomes 199 and drops it whole. Text that fits is not
        // moved, and its end is never read past.
        std::size_t cut = std::min<std::size_t>(text->size(), 200);
        while (cut > 0 && cut < text->size() && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
        s.snippet = text->substr(0, cut);
    }
    copy.search_body = storage::search_body_text(text, parsed->body_html());
    return copy;
}

Result<> store(storage::Db& db, std::string_view account_id, std::string_view raw) {
    VELTA_ASSIGN_OR_RETURN(std::uint32_t uid, storage::db_next_local_uid(db, account_id, kLocalSent));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
    VELTA_TRY(storage::db_put_local_message(db, account_id, kLocalSent, uid, std::span(bytes, raw.size())));
    const SentCopy copy = copy_of(uid, raw);
    VELTA_TRY(storage::db_upsert_email_summary(db, account_id, kLocalSent, copy.summary));
    // Without its search entry the sent mail could be opened but never found.
    const std::string id = storage::mail_cache_id(account_id, kLocalSent, uid);
    const std::string sender = storage::search_sender_text(copy.summary.from_name, copy.summary.from_addr);
    VELTA_TRY(db.with_connection([&](storage::Connection& c) {
        return storage::with_transaction(c, [&]() -> Result<> {
            return storage::db_write_search_entry(c, id, copy.summary.subject, copy.search_body, sender,
                                                  storage::unix_seconds_now());
        });
    }));
    // Sent after the transaction has returned, so the woken indexer can find the new entry.
    db.notify_index_wakeup();
    return ok();
}

}  // namespace

// Failed may also come from a step after the raw bytes were written, so it does not prove that
// nothing was stored.
SentCopyOutcome cache_local_sent_copy(storage::Db& db, std::string_view account_id, std::string_view raw) {
    auto stored = store(db, account_id, raw);
    if (stored.ok()) return SentCopyOutcome::Local;
    log::warn(kLog, "copie locale de l'envoi impossible : {}", stored.error().text());
    return SentCopyOutcome::Failed;
}

}  // namespace velta::mail
