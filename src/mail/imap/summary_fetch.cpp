/*
 * Turns FETCH answers into summary rows. summary_from_fetch() builds a row from the envelope, the
 * header block and the flags, and summary_with_preview() adds what needs body data. The fetch
 * functions send the command and map each response through one of these. fetch_new_summaries()
 * joins the steps: search from a UID, fetch headers, then ask for the structure of only those
 * messages whose headers hint at an extra kind. UIDs count within the folder the session has
 * selected, so the caller must select it first; the `folder` argument only labels the rows.
 */
#include "mail/imap/summary_fetch.h"

#include "core/ascii_trim.h"

#include <algorithm>
#include <unordered_map>

#include "core/ascii_case.h"
#include "core/ascii_contains.h"
#include "core/log.h"
#include "mail/imap/collect.h"
#include "mail/imap/extra_kind.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/header_helpers.h"
#include "mail/imap/preview_snippet.h"
#include "message/mail_kind.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/mail_meta.h"
#include "mail/mime/parsed_message.h"
#include "text/utf8_lossy.h"
#include "message/header_category.h"

namespace velta::imap {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::imap";

std::string_view trim(std::string_view s) { return trim_ascii_line_space(s); }

// Missing bytes and bytes that are not valid UTF-8 both come out as none, so callers need a single
// test.
std::optional<std::string> utf8_text(const std::optional<std::string>& bytes) {
    if (!bytes || !mail::is_valid_utf8_text(*bytes)) return std::nullopt;
    return bytes;
}

// Lets priority_from_headers() see an empty header as an absent one.
std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

EmailSummary summary_from_fetch(const std::string& folder, const FetchData& item) {
    EmailSummary out;
    // UIDs start at 1, so 0 marks a response that carried none.
    out.uid = item.uid.value_or(0);
    out.folder = folder;
    out.seen = has_system_flag(item, "\\Seen");
    out.flagged = has_system_flag(item, "\\Flagged");
    if (const Envelope* env = item.envelope.get()) {
        if (env->subject) out.subject = mail::decode_header_text(*env->subject);
        // Only the first sender is used, even when From lists several.
        if (!env->from.empty()) {
            const Address& a = env->from.front();
            if (a.name) out.from_name = mail::decode_header_text(*a.name);
            auto mailbox = utf8_text(a.mailbox);
            auto host = utf8_text(a.host);
            // Both halves are needed. In an IMAP envelope a group marker has no host, so it gives
            // no address.
            if (mailbox && host) out.from_addr = *mailbox + "@" + *host;
        }
        if (auto date = utf8_text(env->date)) out.received_at = summary_date(*date);
        out.message_id = utf8_text(env->message_id);
        if (auto irt = utf8_text(env->in_reply_to)) {
            auto ids = parse_message_ids(*irt);
            if (!ids.empty()) out.in_reply_to = ids.front();
        }
    }
    const std::string* block = header_block_of(item);
    // Comes after the envelope, because the category and kind tests use the sender and subject
    // found there. Without a header block the category, kind, references, priority and expiry keep
    // their defaults.
    if (block) {
        out.category = std::string(search::smart_category_name(search::categorize_by_headers(
            out.from_addr ? std::optional<std::string_view>(*out.from_addr) : std::nullopt,
            out.subject ? std::optional<std::string_view>(*out.subject) : std::nullopt, *block)));
        // The first match wins, so the order matters: a delivery report that also has autoreply
        // headers stays "dsn". A mailer-daemon sender is not enough by itself; the subject must
        // fit too.
        if (auto k = mail::summary_mail_kind(*block))
            out.kind = std::string(*k);
        else if (mail::is_delivery_status_report(*block))
            out.kind = "dsn";
        else if (out.from_addr && mail::is_mailer_daemon_address(*out.from_addr) && out.subject &&
                 mail::is_delivery_report_subject(*out.subject))
            out.kind = "dsn";
        else if (auto extra = item.body_structure ? detect_mail_extra_kind(*item.body_structure) : std::nullopt)
            out.kind = std::string(*extra);
        else if (mail::has_autoreply_headers(*block))
            out.kind = "autoreply";
        else if (out.subject && mail::is_autoreply_subject(*out.subject))
            out.kind = "autoreply";
        out.references = parse_message_ids(header_value(*block, "references"));
        out.flags.priority = mail::priority_from_headers(non_empty(header_value(*block, "importance")),
                                                         non_empty(header_value(*block, "priority")),
                                                         non_empty(header_value(*block, "x-priority")));
        // trim() returns a view, so the text is copied within this statement, before a temporary
        // header value would be gone. A date that does not parse leaves the expiry unset.
        const std::string expires(trim(header_value(*block, "expires")));
        if (!expires.empty())
            if (auto d = mail::parse_rfc5322_date(expires)) out.flags.expires = d->unix_seconds;
    }
    // Set for every item, with or without a header block.
    const ReplyFlags reply = fetch_reply_flags(item);
    out.flags.answered = reply.answered;
    out.flags.forwarded = reply.forwarded;
    return out;
}

// A wide first sieve, looser than the "dsn" tests in summary_from_fetch(): the word may stand
// anywhere in the headers, and a mailer-daemon sender passes whatever its subject. A yes therefore
// means only that a closer look is worthwhile.
bool may_be_delivery_report(const FetchData& item) {
    const std::string* block = header_block_of(item);
    if (!block) return false;
    // A report by its Content-Type (the header value is made of the block's
    // own lines), or a mail-system sender whose subject may tell.
    if (ascii_icontains(*block, "delivery-status")) return true;
    const Envelope* env = item.envelope.get();
    if (!env || env->from.empty()) return false;
    const Address& a = env->from.front();
    auto mailbox = utf8_text(a.mailbox);
    auto host = utf8_text(a.host);
    return mailbox && host && mail::is_mailer_daemon_address(*mailbox + "@" + *host);
}

EmailSummary summary_with_preview(const std::string& folder, const FetchData& item) {
    EmailSummary out = summary_from_fetch(folder, item);
    // Section "1" is the first body part. When the item lacks it or the structure, the snippet or
    // the attachment mark keeps its default.
    if (const std::string* preview = section_data(item, "1"))
        out.snippet = preview_snippet(*preview, item.body_structure.get());
    if (item.body_structure) out.has_attachments = part_tree_has_attachment(*item.body_structure);
    return out;
}

Task<Result<std::vector<EmailSummary>>> imap_fetch_summaries(ImapSession& s, const std::string& folder,
                                                             const std::vector<std::uint32_t>& uids,
                                                             bool with_preview) {
    // IMAP has no way to write an empty message set, so an empty list is answered without a
    // command.
    if (uids.empty()) co_return std::vector<EmailSummary>{};
    auto items = co_await imap_uid_fetch(s, uids, with_preview ? kWithPreviewItems : kNoPreviewItems);
    if (!items) co_return std::move(items).error();
    std::vector<EmailSummary> out;
    out.reserve(items->size());
    // Rows follow the collected responses, not `uids`, and a message that is gone gives no row.
    // Callers should match by UID, not by position.
    for (const Response& r : *items) out.push_back(summary_with_preview(folder, r.fetch));
    co_return out;
}

Task<Result<std::vector<EmailSummary>>> imap_fetch_headers(ImapSession& s, const std::string& folder,
                                                           const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) co_return std::vector<EmailSummary>{};
    auto items = co_await imap_uid_fetch(s, uids, kHeadersOnlyItems);
    if (!items) co_return std::move(items).error();
    std::vector<EmailSummary> out;
    out.reserve(items->size());
    for (const Response& r : *items) out.push_back(summary_from_fetch(folder, r.fetch));
    co_return out;
}

Task<Result<std::vector<ExtraKind>>> imap_fetch_extra_kinds(ImapSession& s, std::string_view uid_set) {
    auto set = SequenceSet::parse(uid_set);
    auto list = FetchItems::parse(kStructureItems);
    // Checked before the dereferences below; a bad set is refused with nothing sent.
    if (!set || !list) co_return to_app_error(ImapError::validate("uid set"));
    Command cmd("UID FETCH");
    cmd.sequence(*set).fetch_items(*list);
    auto items = co_await imap_command_collect(s, cmd, KindSet(Kind::Fetch));
    if (!items) co_return std::move(items).error();
    std::vector<ExtraKind> out;
    for (const Response& r : *items) {
        // A server may send FETCH data with flags alone. Messages without an extra kind are left
        // out as well, so the result can be shorter than the set.
        if (!r.fetch.uid || !r.fetch.body_structure) continue;
        if (auto kind = detect_mail_extra_kind(*r.fetch.body_structure))
            out.push_back({*r.fetch.uid, std::string(*kind)});
    }
    co_return out;
}

Task<Result<NewSummaries>> fetch_new_summaries(ImapSession& s, const std::string& folder, std::uint32_t from_uid) {
    Command search("UID SEARCH");
    // UIDs start at 1: a mark of 0 searches everything.
    search.keyword("UID").sequence(*SequenceSet::parse(std::to_string(std::max<std::uint32_t>(from_uid, 1)) + ":*"));
    auto found = co_await imap_uid_search(s, search);
    if (!found) co_return std::move(found).error();
    std::vector<std::uint32_t> uids;
    // In IMAP "*" is the highest UID and a range may run backwards: with from_uid 50 and a highest
    // UID of 41, "50:*" also matches 41. Such old messages are dropped here.
    for (std::uint32_t u : *found)
        if (u >= from_uid) uids.push_back(u);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    NewSummaries out;
    if (uids.empty()) {
        // Nothing new, so the mark stays where it was.
        out.next_uid = from_uid;
        co_return out;
    }
    // Taken from the search, not from the rows: after UIDs 50 and 53 the next mark is 54, even if
    // 53 vanishes before its headers are fetched.
    out.next_uid = uids.back() + 1;

    // Chunks keep the command line and the reply bounded on long catch-ups.
    std::vector<std::uint32_t> to_check;
    for (std::size_t start = 0; start < uids.size(); start += kNewSummaryChunk) {
        const std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                               uids.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(uids.size(), start + kNewSummaryChunk)));
        auto items = co_await imap_uid_fetch(s, chunk, kHeadersOnlyItems);
        // One failed chunk fails the whole call, and the caller gets no new mark that would skip
        // the messages it has not received.
        if (!items) co_return std::move(items).error();
        for (const Response& r : *items) {
            out.summaries.push_back(summary_from_fetch(folder, r.fetch));
            const std::string* block = header_block_of(r.fetch);
            if (r.fetch.uid && block && mail::may_carry_extra_kind(*block)) to_check.push_back(*r.fetch.uid);
        }
    }

    // The structure check goes in chunks too: on a long catch-up most new
    // mail may be multipart.
    std::vector<ExtraKind> pairs;
    for (std::size_t start = 0; start < to_check.size(); start += kNewSummaryChunk) {
        const std::vector<std::uint32_t> chunk(to_check.begin() + static_cast<std::ptrdiff_t>(start),
                                               to_check.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min(to_check.size(), start + kNewSummaryChunk)));
        // The loop condition keeps the chunk from being empty, so there is always a set to join.
        const std::string set_text = *join_uid_set(chunk);
        auto checked = co_await imap_fetch_extra_kinds(s, set_text);
        // From here on failures are logged, not returned: they cost a message its extra kind,
        // while its row stays.
        if (checked) {
            pairs.insert(pairs.end(), checked->begin(), checked->end());
        } else if (checked.error().kind() == AppError::Kind::Session &&
                   checked.error().reason() == SessionReason::UnreadableReply && chunk.size() > 1 && s.usable()) {
            log::debug(kLog, "structure des nouveaux messages illisible, message par message : {}",
                       checked.error().text());
            // One unreadable structure spoils the answer for its whole chunk although the session
            // stays in step. Asking message by message confines the loss to the one that cannot be
            // read.
            for (std::uint32_t uid : chunk) {
                if (!s.usable()) break;
                auto one = co_await imap_fetch_extra_kinds(s, std::to_string(uid));
                if (one) pairs.insert(pairs.end(), one->begin(), one->end());
            }
        } else {
            log::debug(kLog, "structure du message {} illisible : {}", set_text, checked.error().text());
        }
    }
    if (!pairs.empty()) {
        std::unordered_map<std::uint32_t, std::size_t> first_row;  // the first row of each UID, as before
        // Walks backwards so that the lowest index is written last: for a UID in rows 2 and 5, 5
        // is stored and then replaced by 2. The kind found in the structure then overrides the one
        // the headers gave.
        for (std::size_t i = out.summaries.size(); i-- > 0;) first_row[out.summaries[i].uid] = i;
        for (const ExtraKind& p : pairs)
            if (auto it = first_row.find(p.uid); it != first_row.end()) out.summaries[it->second].kind = p.kind;
    }
    // Must follow the step above, whose map holds row positions. Being stable, it keeps rows with
    // the same UID in their order of arrival.
    std::stable_sort(out.summaries.begin(), out.summaries.end(),
                     [](const EmailSummary& a, const EmailSummary& b) { return a.uid < b.uid; });
    co_return out;
}

}  // namespace velta::imap
