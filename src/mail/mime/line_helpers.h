#pragma once
// One-unit readers for other parsers: a POP3 UIDL line, a "name: value"
// field line of a delivery-status report, and one item of an IMAP FETCH
// reply to "(UID FLAGS BODY.PEEK[])". None means: skip this unit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

struct UidlEntry {
    std::uint32_t number = 0;
    std::string uid;

    bool operator==(const UidlEntry&) const = default;
};

struct ReportField {
    std::string name;  // ASCII lower case
    std::string value;

    bool operator==(const ReportField&) const = default;
};

struct FetchedRawMessage {
    std::string raw;
    std::uint32_t uid = 0;
    bool seen = false;
    bool flagged = false;

    bool operator==(const FetchedRawMessage&) const = default;
};

// One body attribute of a FETCH item as the IMAP client hands it over.
struct FetchBodyAttribute {
    enum class Kind : std::uint8_t { BodySection, Rfc822, Other };
    Kind kind = Kind::Other;
    std::string section;              // "" for BODY[] (whole message)
    std::optional<std::string> data;  // none for NIL
};

std::optional<UidlEntry> pop3_parse_msg_number(std::string_view line);
std::optional<ReportField> split_field_line(std::string_view line);
std::optional<FetchedRawMessage> fetched_raw_message(const std::vector<std::string>& flags,
                                                     std::optional<std::uint32_t> uid,
                                                     const std::vector<FetchBodyAttribute>& attributes);

}  // namespace velta::mail
