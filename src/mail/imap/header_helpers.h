#pragma once
// Small readers of mail headers and FETCH flags shared by the summary and
// message fetches. Pure; none fails.

#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/response.h"

namespace velta::imap {

// The unfolded value of field `name` (ASCII case ignored) in a raw header
// block; every occurrence appended in block order; empty when absent.
std::string header_value(std::string_view block, std::string_view name);

// The ids written between angle brackets, without them: only those holding
// "@" and no white space, each once, in first-seen order.
std::vector<std::string> parse_message_ids(std::string_view text);

struct ReplyFlags {
    bool answered = false;   // \Answered
    bool forwarded = false;  // the keyword $Forwarded, ASCII case ignored
};
ReplyFlags fetch_reply_flags(const FetchData& item);
// The keyword $MDNSent, ASCII case ignored.
bool has_mdn_sent_flag(const FetchData& item);
bool has_system_flag(const FetchData& item, std::string_view flag);

}  // namespace velta::imap
