#pragma once
// Message-list rows (EmailSummary) from FETCH answers alone, and the fetches
// that ask for them on the caller's session (signed in, folder selected; the
// folder name only labels the rows). Every item list peeks: nothing here
// sets \Seen.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "records/message.h"

namespace velta::imap {

inline constexpr std::string_view kSummaryHeaderFields =
    "BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION REFERENCES LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID X-MC-USER X-MAILCHIMP-CAMPAIGN X-SG-EID "
    "X-MAILGUN-TAG X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN X-MARKETING X-AUTOREPLY X-AUTORESPOND "
    "IMPORTANCE PRIORITY X-PRIORITY EXPIRES)]";
inline constexpr std::string_view kWithPreviewItems =
    "(UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[1]<0.1024> "
    "BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION REFERENCES LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID X-MC-USER X-MAILCHIMP-CAMPAIGN X-SG-EID "
    "X-MAILGUN-TAG X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN X-MARKETING X-AUTOREPLY X-AUTORESPOND "
    "IMPORTANCE PRIORITY X-PRIORITY EXPIRES)])";
inline constexpr std::string_view kNoPreviewItems =
    "(UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE "
    "BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION REFERENCES LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID X-MC-USER X-MAILCHIMP-CAMPAIGN X-SG-EID "
    "X-MAILGUN-TAG X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN X-MARKETING X-AUTOREPLY X-AUTORESPOND "
    "IMPORTANCE PRIORITY X-PRIORITY EXPIRES)])";
inline constexpr std::string_view kHeadersOnlyItems =
    "(UID FLAGS ENVELOPE "
    "BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION REFERENCES LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID X-MC-USER X-MAILCHIMP-CAMPAIGN X-SG-EID "
    "X-MAILGUN-TAG X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN X-MARKETING X-AUTOREPLY X-AUTORESPOND "
    "IMPORTANCE PRIORITY X-PRIORITY EXPIRES)])";
inline constexpr std::string_view kStructureItems = "(UID BODYSTRUCTURE)";

// The catch-up of new mail fetches at most this many UIDs per command.
inline constexpr std::size_t kNewSummaryChunk = 500;

// One row from one FETCH item: envelope, flags and (when present) the
// header block. Snippet and attachment mark are left for the caller.
EmailSummary summary_from_fetch(const std::string& folder, const FetchData& item);
// False only when summary_from_fetch cannot give the kind "dsn": a cheap
// look at the header block and the sender, for scans of many messages.
bool may_be_delivery_report(const FetchData& item);
// summary_from_fetch plus the preview snippet and the attachment mark.
EmailSummary summary_with_preview(const std::string& folder, const FetchData& item);

// Rows in reply order. An empty list sends nothing. A refused FETCH is the
// class-6 error; an unreadable reply the class-5 error.
Task<Result<std::vector<EmailSummary>>> imap_fetch_summaries(ImapSession& s, const std::string& folder,
                                                             const std::vector<std::uint32_t>& uids,
                                                             bool with_preview);
Task<Result<std::vector<EmailSummary>>> imap_fetch_headers(ImapSession& s, const std::string& folder,
                                                           const std::vector<std::uint32_t>& uids);

struct NewSummaries {
    std::vector<EmailSummary> summaries;  // sorted by UID
    std::uint32_t next_uid = 0;           // where the next call searches from
};
// UID SEARCH UID from:*, then the headers-only rows of the UIDs found (at
// least `from_uid`), fetched in chunks, and the structure check that gives
// reactions and calendar replies their kind.
Task<Result<NewSummaries>> fetch_new_summaries(ImapSession& s, const std::string& folder, std::uint32_t from_uid);

struct ExtraKind {
    std::uint32_t uid = 0;
    std::string kind;  // "reaction" or "calendar-reply"
    bool operator==(const ExtraKind&) const = default;
};
// UID FETCH set (UID BODYSTRUCTURE): the kinds the structures show, in reply
// order. `uid_set` is checked before anything is sent.
Task<Result<std::vector<ExtraKind>>> imap_fetch_extra_kinds(ImapSession& s, std::string_view uid_set);

}  // namespace velta::imap
