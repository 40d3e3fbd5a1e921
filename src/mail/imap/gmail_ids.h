#pragma once
// Gmail's permanent message and thread identifiers over IMAP.

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "mail/imap/session.h"

namespace velta::mail {

struct GmailIds {
    std::uint64_t msgid = 0;
    std::uint32_t uid = 0;
    std::uint64_t thrid = 0;
    bool operator==(const GmailIds&) const = default;
};

inline constexpr std::chrono::seconds kGmailIdsLimit{20};

// CAPABILITY lists X-GM-EXT-1; false when CAPABILITY fails.
Task<bool> imap_has_gmail_extensions(imap::ImapSession& s);

// On the caller's session with a folder selected. Empty without the
// extensions or for no UIDs. A time-out leaves the session unusable.
Task<Result<std::vector<GmailIds>>> fetch_gmail_ids(imap::ImapSession& s, Clock& clock,
                                                    std::vector<std::uint32_t> uids);

// The answer of the sent UID FETCH.
Task<Result<std::vector<GmailIds>>> read_gmail_ids(imap::ResponseStream& stream, std::size_t asked);

}  // namespace velta::mail
