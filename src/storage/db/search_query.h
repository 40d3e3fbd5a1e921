#pragma once
// Mail search: full-text (FTS5, bm25) and nearest-neighbour (embeddings)
// over the search index, merged per mail into one ranked list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/side_job.h"
#include "records/rules.h"
#include "records/search.h"
#include "storage/db.h"

namespace velta::storage {

inline constexpr std::uint32_t kDefaultSearchLimit = 50;
inline constexpr std::uint32_t kMaxSearchLimit = 200;
inline constexpr float kFtsWeight = 0.7f;
inline constexpr float kVecWeight = 0.3f;

// The FTS5 expression of a query: every run of letters and digits as a
// quoted prefix term, so that words like AND, OR and NOT stay words. Empty
// when the query has no letter or digit.
std::string search_fts_expression(std::string_view query);

// Best hits first, at most the request's limit (1 to 200, default 50); none
// at once for a blank query, the vector half alone for one without a letter
// or digit. The
// account and folder filters apply before the row limits of both searches.
// The vector half runs through `beside` (the blocking pool) while this
// thread runs the full-text half; without it, after the full text.
Result<std::vector<SearchHit>> db_search_emails(Db& db, SearchRequest req, const RunBeside& beside = {});

}  // namespace velta::storage
