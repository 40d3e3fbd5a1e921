#pragma once
// Header metadata of a parsed message: authentication results, a differing
// Sender, reply addresses, list headers, priority, expiry, the Date zone, a
// display hint for the sender domain and the content language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime/parsed_message.h"
#include "records/message.h"

namespace velta::mail {

MailMeta extract_mail_meta(const ParsedMessage& message);
// The first Authentication-Results, unless a Received header above it names
// as its "by" host a server of another provider than the one it claims.
std::optional<AuthResults> trusted_auth_results(const std::vector<HeaderField>& headers);
// "high", "low" or none, from Importance, Priority and X-Priority (in that order).
std::optional<std::string> is_high_priority(const std::optional<std::string>& importance,
                                            const std::optional<std::string>& priority,
                                            const std::optional<std::string>& x_priority);
inline std::optional<std::string> priority_from_headers(const std::optional<std::string>& importance,
                                                        const std::optional<std::string>& priority,
                                                        const std::optional<std::string>& x_priority) {
    return is_high_priority(importance, priority, x_priority);
}
std::optional<EmailAddress> meta_address_from_parsed(const ParsedAddress& address);
std::vector<EmailAddress> address_list_header(const ParsedMessage& message, std::string_view name);

}  // namespace velta::mail
