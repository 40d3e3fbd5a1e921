#pragma once
// The readable text of a multipart/digest in the RFC 1153 layout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime/parsed_message.h"

namespace velta::mail {

struct DigestEntry {
    std::optional<std::string> sender;
    std::optional<std::string> date;     // RFC 5322 form
    std::optional<std::string> subject;  // white space collapsed
    std::optional<std::string> message_id;  // "<id>"
    std::vector<std::string> references;    // "<id>" each, the last 50
    std::string body;

    bool operator==(const DigestEntry&) const = default;
};

DigestEntry digest_entry(const ParsedMessage& member);
std::string render_digest(const std::optional<std::string>& preamble, const std::vector<DigestEntry>& entries);

// Helpers shared with the tests.
std::string format_rfc5322_date(const ParsedDate& date);
std::optional<std::string> normalize_message_id(std::string_view id);
std::string collapse_white_space(std::string_view text);

}  // namespace velta::mail
