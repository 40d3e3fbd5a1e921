#pragma once
// A compiled PCRE2 pattern over UTF-8 text, with Unicode classes (\s, \d and
// case folding are Unicode-aware) and "$" only at the very end. Compiled once,
// then used from any thread.

#include <cstdint>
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

// Caps on the work of one search, for patterns run on text from outside. A
// search that reaches a cap finds nothing.
struct RegexLimits {
    std::uint32_t match_limit = 0;  // backtracking steps; 0 keeps PCRE2's default
    std::uint32_t depth_limit = 0;  // nested backtracking; 0 keeps PCRE2's default
};

class Regex {
public:
    // An invalid pattern is a program fault: it throws std::invalid_argument.
    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, RegexLimits limits);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after byte `start`.
    std::optional<RegexMatch> find(std::string_view text, std::size_t start = 0) const;
    bool is_match(std::string_view text) const { return find(text).has_value(); }
    // Every non-overlapping match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view text, std::string_view replacement) const;

private:
    void* code_;     // pcre2_code_8
    void* context_ = nullptr;  // pcre2_match_context_8 when limited
};

}  // namespace velta
