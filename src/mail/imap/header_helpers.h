#pragma once
// Small readers of mail headers and FETCH flags shared by the summary and
// message fetches. Pure; none fails.

#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/response.h"
#include "message/header_value.h"

namespace velta::imap {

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
