#pragma once
// The pattern of a Replace normaliser or a Split pre-tokeniser: a literal
// text ({"String": ...}) or a regular expression ({"Regex": ...}, run by ICU).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace velta::search::tok {

class TextPattern {
public:
    // From the pattern object of the file.
    static Result<TextPattern> from_json(const json::Value& pattern);
    static TextPattern literal(std::u32string text);

    // The [begin, end) code-point spans of the non-overlapping, non-empty
    // matches in `text`, left to right.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::u32string_view text) const;

private:
    struct Compiled;
    std::u32string literal_;
    std::shared_ptr<const Compiled> regex_;  // set for a regular expression
};

}  // namespace velta::search::tok
