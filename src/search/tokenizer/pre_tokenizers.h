#pragma once
// The pre-tokenisers a tokenizer file may name: BertPreTokenizer,
// Whitespace, WhitespaceSplit, Punctuation, Digits, Metaspace, Split and
// Sequence. Each cuts the pieces of a text into smaller pieces.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace velta::search::tok {

struct Piece {
    std::u32string text;
    bool at_start = false;  // begins the whole text (Metaspace's "first")
};

// What becomes of the delimiters a split finds.
enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

Result<SplitBehavior> split_behavior_from_name(std::string_view name);

// The pieces of `text` given the [begin, end) spans of its delimiters, in
// order; empty pieces are dropped. `invert`: the spans are what stays.
std::vector<Piece> split_piece(const Piece& piece, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                               SplitBehavior behavior, bool invert = false);
// Every character for which `is_delimiter` holds is one delimiter.
std::vector<Piece> split_piece_on(const Piece& piece, const std::function<bool(char32_t)>& is_delimiter,
                                  SplitBehavior behavior);

class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    virtual void split(std::vector<Piece>& pieces) const = 0;
};

// Null for a JSON null (the normalised text is one piece).
Result<std::unique_ptr<const PreTokenizer>> pre_tokenizer_from_json(const json::Value& v);

}  // namespace velta::search::tok
