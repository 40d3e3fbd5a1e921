#pragma once
// A compiled PCRE2 pattern over UTF-8 text, with Unicode classes (\s, \d and
// case folding are Unicode-aware) and "$" only at the very end. Compiled once,
// then used from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

struct RegexMatch {
    // Group 0 is the whole match; a group that did not take part is nullopt.
    std::vector<std::optional<std::string_view>> groups;
    std::size_t begin = 0, end = 0;  // byte offsets of group 0

    std::optional<std::string_view> group(std::size_t i) const {
        return i < groups.size() ? groups[i] : std::nullopt;
    }
};

class Regex {
public:
    // An invalid pattern is a program fault: it throws std::invalid_argument.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after byte `start`.
    std::optional<RegexMatch> find(std::string_view text, std::size_t start = 0) const;
    bool is_match(std::string_view text) const { return find(text).has_value(); }
    // Every non-overlapping match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view text, std::string_view replacement) const;

private:
    void* code_;  // pcre2_code_8
};

}  // namespace velta
