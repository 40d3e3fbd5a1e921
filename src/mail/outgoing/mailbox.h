#pragma once
// Mailboxes as the user writes them: "a@b.example" or
// "Name <a@b.example>", with the address parser's five error texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::mail {

struct Mailbox {
    std::optional<std::string> name;  // absent when none was written
    std::string address;              // local part "@" domain

    // For a header: the phrase (quoted or encoded as needed) and the address
    // in angle brackets, or the bare address.
    std::string to_header() const;
    bool operator==(const Mailbox&) const = default;
};

// The error texts; the caller wraps them in the invalid kind.
namespace address_error {
inline constexpr std::string_view kMissingPart = "Missing domain or user";
inline constexpr std::string_view kUnbalanced = "Unbalanced angle bracket";
inline constexpr std::string_view kUser = "Invalid email user";
inline constexpr std::string_view kDomain = "Invalid email domain";
inline constexpr std::string_view kInput = "Invalid input";
}  // namespace address_error

// A bare address: nothing but local part "@" domain.
Result<std::string> parse_address(std::string_view text);
Result<Mailbox> parse_mailbox(std::string_view entry);
// Every entry in order; the first that does not parse ends the call.
Result<std::vector<Mailbox>> parse_mailbox_list(const std::vector<std::string>& entries);

// The header value of a list of mailboxes, joined by ", ".
std::string mailbox_list_header(const std::vector<Mailbox>& boxes);

}  // namespace velta::mail
