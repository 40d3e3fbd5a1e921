#pragma once
// One result of a mail search: the message's summary keys in one flat
// object, with the account, the score and the index that found it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/enumeration.h"
#include "json/record.h"
#include "records/message.h"

namespace velta {

// Which index found a hit: the full-text index, the vector index or both.
enum class SearchMode : std::uint8_t { Fts, Vec, Both };

struct SearchHit {
    EmailSummary summary;
    std::string account_id;
    float score = 0;  // a non-finite score is written as null
    SearchMode matched_by = SearchMode::Fts;

    bool operator==(const SearchHit&) const = default;
};

template <>
struct json::Enum<SearchMode> {
    static constexpr std::array variants = {json::variant("fts", SearchMode::Fts),
                                            json::variant("vec", SearchMode::Vec),
                                            json::variant("both", SearchMode::Both)};
};

template <>
struct json::Record<SearchHit> {
    static constexpr std::string_view name = "SearchHit";
    static constexpr auto fields = std::tuple{
        json::flatten(&SearchHit::summary),
        json::required("accountId", &SearchHit::account_id),
        json::required("score", &SearchHit::score),
        json::required("matchedBy", &SearchHit::matched_by),
    };
};

}  // namespace velta
