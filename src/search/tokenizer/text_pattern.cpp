/*
 * Finds the matches of a literal or a regular expression and reports them as code-point spans,
 * which callers can apply directly to their UTF-32 text. Literals are searched in that text
 * itself. Expressions are compiled once on loading and run by ICU on a UTF-16 copy, whose offsets
 * are then mapped back.
 */
#include "search/tokenizer/text_pattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "search/tokenizer/unicode_chars.h"

namespace velta::search::tok {

struct TextPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

TextPattern TextPattern::literal(std::u32string text) {
    TextPattern p;
    p.literal_ = std::move(text);
    return p;
}

Result<TextPattern> TextPattern::from_json(const json::Value& pattern) {
    // A "String" member wins if both are present, and its text is matched literally, so characters
    // such as "." have no special meaning.
    if (const auto* s = pattern.find("String"); s && s->is_string()) return literal(utf32_from_utf8(s->as_string()));
    const auto* r = pattern.find("Regex");
    if (!r || !r->is_string()) return AppError::parse("pattern is neither String nor Regex");
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(r->as_string()), 0, where, status));
    if (U_FAILURE(status) || !compiled->pattern)
        return AppError::parse("unreadable regular expression: " + r->as_string());
    TextPattern p;
    p.regex_ = std::move(compiled);
    return p;
}

std::vector<std::pair<std::size_t, std::size_t>> TextPattern::find_all(std::u32string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!regex_) {
        // An empty literal would be found at the same position for ever, because the search
        // advances by its length.
        if (literal_.empty()) return spans;
        for (std::size_t at = text.find(literal_); at != std::u32string_view::npos;
             at = text.find(literal_, at + literal_.size()))
            spans.emplace_back(at, at + literal_.size());
        return spans;
    }
    const auto subject = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                       static_cast<std::int32_t>(text.size()));
    // UTF-16 offset -> code-point index.
    std::vector<std::size_t> index(static_cast<std::size_t>(subject.length()) + 1, 0);
    std::size_t cp = 0;
    for (std::int32_t i = 0; i < subject.length();) {
        const auto len = U16_LENGTH(subject.char32At(i));
        for (std::int32_t k = 0; k < len && i + k < subject.length(); ++k)
            index[static_cast<std::size_t>(i + k)] = cp;
        i += len;
        ++cp;
    }
    index.back() = cp;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps the search position and refers to subject, so each call makes its own, and
    // subject must outlive it. The compiled pattern is only read and can be shared by copies of
    // the TextPattern.
    std::unique_ptr<icu::RegexMatcher> m(regex_->pattern->matcher(subject, status));
    if (U_FAILURE(status) || !m) return spans;
    while (m->find(status) && U_SUCCESS(status)) {
        const auto b = m->start(status);
        const auto e = m->end(status);
        if (U_FAILURE(status)) break;
        // An expression such as "x*" can match nothing between characters; such matches are
        // dropped.
        if (e > b) spans.emplace_back(index[static_cast<std::size_t>(b)], index[static_cast<std::size_t>(e)]);
    }
    return spans;
}

}  // namespace velta::search::tok
