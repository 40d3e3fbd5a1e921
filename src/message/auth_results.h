#pragma once
// Reading an Authentication-Results header (RFC 8601) into AuthResults.
// Only a value whose reading does not depend on how quotes inside comments
// are understood is accepted; anything else is the malformed-header record.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/mail_security.h"

namespace velta::search {

struct AuthToken {
    enum class Kind : std::uint8_t { Word, NameValue, Separator };
    Kind kind = Kind::Word;
    std::string text;           // quoting removed
    std::size_t equals_pos = 0; // NameValue: offset of the first unquoted "="

    bool operator==(const AuthToken&) const = default;
};

struct AuthMethodResult {
    std::string method;
    std::string result;
    std::vector<std::pair<std::string, std::string>> properties;
};

std::optional<std::vector<AuthToken>> tokenize_auth_results(std::string_view value, bool quotes_in_comments);
AuthResults parse_authentication_results(std::string_view value);
// Severity of a result word: pass 0 ... fail 6.
int parse_auth_verdict(std::string_view word);
std::optional<std::string> normalize_domain(std::string_view domain);

}  // namespace velta::search
