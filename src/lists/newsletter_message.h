#pragma once
// What one newsletter message carries beyond the user's text: the list
// headers, the footer with the subscriber's own unsubscribe link, the
// summary kept in the sent mail, and whether a send failure is a bad
// address (the subscriber is given up) or anything else (the job pauses).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace velta::lists {

std::vector<std::pair<std::string, std::string>> newsletter_list_headers(std::string_view list_id,
                                                                         std::string_view unsubscribe_url,
                                                                         const std::optional<std::string>& command_address);

// True for a plain bad-recipient reply; a quota or rate word wins.
bool is_recipient_refusal(std::string_view failure_text);

// The body without trailing white space, then the French footer.
std::string newsletter_body(std::string_view body_text, std::string_view list_name, std::string_view unsubscribe_url);
// The body, then the summary line of the UI language.
std::string newsletter_summary_body(std::string_view body_text, std::int64_t sent, std::string_view list_name);
std::string newsletter_summary_name(std::string_view list_name);

// One recipient entry: the address alone without a usable name, else the
// name fit for a header (< > " , ; dropped, white space runs as one space,
// trimmed), a space and the address in angle brackets.
std::string format_recipient(std::string_view email, const std::optional<std::string>& name);

// The list's values for one run.
struct ListSendingValues {
    std::string list_name;
    std::string list_id_header;
    std::optional<std::string> command_address;
    std::optional<std::string> sender_name;
    std::optional<std::string> reply_to;  // none when it is the account's own address
};
// Fails (none) when the list record has no List-Id.
std::optional<ListSendingValues> list_sending_values(const json::Value& list, std::string_view job_list_name,
                                                     std::string_view account_email);
std::string list_without_list_id_text();

// One page of subscribers: its items, and whether to ask for the next.
// An empty page ends the paging whatever the announced total.
struct SubscriberPage {
    std::vector<json::Value> items;
    std::uint32_t total = 0;
};
SubscriberPage read_subscriber_page(json::Value reply);
inline constexpr std::uint32_t kSubscriberPageSize = 500;
inline constexpr std::uint32_t kMaxSubscriberPages = 2000;  // a million subscribers
bool another_subscriber_page(std::uint32_t offset, const SubscriberPage& last, std::uint32_t pages_read);

}  // namespace velta::lists
