#pragma once
// Reading the parts of one FETCH item that the summary and message fetches
// use: body sections by name, the header block, envelope dates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/response.h"

namespace velta::imap {

// The data of the section named exactly `section` ("" for BODY[], "1"); none
// when absent or NIL.
const std::string* section_data(const FetchData& item, std::string_view section);
// The header block: a HEADER or HEADER.FIELDS section.
const std::string* header_block_of(const FetchData& item);
// An envelope date as Unix seconds: RFC 2822, else the IMAP date-time form
// "2-Jan-2006 22:04:05 +0000".
std::optional<std::int64_t> summary_date(std::string_view text);
std::optional<std::int64_t> parse_imap_date_time(std::string_view text);
// "7,3,7" (no sorting, no ranges); none for an empty list.
std::optional<std::string> join_uid_set(const std::vector<std::uint32_t>& uids);

}  // namespace velta::imap
