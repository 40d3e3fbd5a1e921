#pragma once
// New-mail notices: one desktop notice per conversation with new mail, the
// subject shown in it without reply and forward prefixes, the merge of the
// lines of a notice shown again and its rendering into a title and a body.
// Pure functions; the texts are localized when a record is built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/account.h"
#include "records/message.h"

namespace velta::mail {

// --- Reply and forward prefixes -------------------------------------------

struct PrefixMatch {
    bool matched = false;
    std::size_t length = 0;  // bytes of word, counter, colon and the blanks after it
};

// One reply or forward prefix at the start of `text` (leading blanks already removed).
PrefixMatch match_reply_prefix(std::string_view text);
// The subject as notices show it: prefixes removed, the first list tag kept.
std::string notice_subject(std::string_view subject);

// --- Notice records ---------------------------------------------------------

struct NoticeLine {
    std::string sender;
    std::string text;
    std::int64_t received_at = 0;  // Unix seconds, 0 when unknown
    std::uint32_t uid = 0;

    bool operator==(const NoticeLine&) const = default;
};

struct NoticeReply {
    std::string to;
    std::string subject;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::string folder;
    std::uint32_t uid = 0;

    bool operator==(const NoticeReply&) const = default;
};

// What activating a notice opens.
struct NoticeOpen {
    std::string account_id;
    std::string folder;
    std::optional<std::uint32_t> uid;

    bool operator==(const NoticeOpen&) const = default;
};

struct NoticeGroup {
    std::string account_id;
    std::string account_label;
    std::string title;
    std::vector<NoticeLine> lines;  // oldest first
    NoticeOpen open;
    std::optional<NoticeReply> reply;
    std::uint32_t notice_id = 0;   // one per conversation of the account
    std::uint32_t summary_id = 0;  // one per account

    bool operator==(const NoticeGroup&) const = default;
};

inline constexpr std::size_t kNoticeLineLimit = 6;

// 1 to 2^30, stable across runs: SHA-256 of "a\nb", first four bytes
// big-endian, two highest bits cleared, plus one.
std::uint32_t notice_id(std::string_view a, std::string_view b);

NoticeLine notice_line(const EmailSummary& summary);

// `messages` in ascending UID order; `account_email_lower` lower-cased once by the caller.
NoticeGroup notice_for_thread_group(std::string_view group_key,
                                    const std::vector<const EmailSummary*>& messages,
                                    const Account& account, std::string_view account_email_lower,
                                    std::string_view folder);

// True when the summary belongs to a conversation the user muted.
using MutedTest = std::function<bool(const EmailSummary&)>;

// One notice per conversation among the unseen, ordinary, not muted mails, in
// the order the conversations first appear by ascending UID.
std::vector<NoticeGroup> group_new_mail_by_thread(const Account& account, std::string_view folder,
                                                  const std::vector<EmailSummary>& summaries,
                                                  const MutedTest& muted);

// The count-only notice (count >= 1) used when no message details are at hand.
NoticeGroup new_mail_notice_text(const Account& account, std::string_view folder,
                                 std::uint64_t count);

// Previous lines whose UID is not among the new ones, then the new ones,
// sorted by UID; the last `limit` remain.
std::vector<NoticeLine> merge_notice_lines(const std::vector<NoticeLine>& previous,
                                           const std::vector<NoticeLine>& fresh, std::size_t limit);

struct NoticeText {
    std::string title;
    std::string body;

    bool operator==(const NoticeText&) const = default;
};

// The notification's title and body.
NoticeText notice_text(const NoticeGroup& group);

}  // namespace velta::mail
