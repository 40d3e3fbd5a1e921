#pragma once
// Reply and forward prefixes of subjects ("Re:", "AW:", "Fwd:", "回复：" ...),
// stacked, with counters and mailing-list tags. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

enum class PrefixKind : std::uint8_t { None, Reply, Forward };

struct StrippedSubject {
    std::string base;                // without prefixes, trimmed
    std::optional<std::string> tag;  // first list tag removed, brackets included
    PrefixKind kind = PrefixKind::None;

    bool operator==(const StrippedSubject&) const = default;
};

PrefixKind classify_subject_prefix(std::string_view word);
StrippedSubject strip_subject_prefixes(std::string_view subject);

}  // namespace velta::mail
