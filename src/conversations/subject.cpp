/*
 * Peels reply and forward markers off a subject with three compiled patterns and two word lists.
 * The prefix pattern only finds a candidate word before a colon; classify_subject_prefix decides
 * whether it counts, so "Agenda: Monday" stays whole. strip_subject_prefixes repeats this from the
 * left, then looks for a trailing "(fwd)".
 */
#include "conversations/subject.h"

// Must come before pcre2.h, which uses it to choose the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "text/unicode_text.h"

namespace velta::mail {

namespace {

class Pattern {
public:
    // A source that does not compile leaves code_ null, and find then reports no match. With the
    // UTF and UCP options, limits such as {1,12} count characters and \s covers Unicode spaces;
    // malformed UTF-8 does not make the match fail with an error.
    explicit Pattern(const char* source) {
        int err = 0;
        PCRE2_SIZE off = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
    }
    ~Pattern() { pcre2_code_free(code_); }

    // Byte offsets into the searched text, with the end exclusive.
    struct Match {
        size_t start = 0, end = 0;      // whole match
        size_t g1_start = 0, g1_end = 0;  // group 1
    };
    std::optional<Match> find(std::string_view text) const {
        if (!code_) return std::nullopt;
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             md.get(), nullptr);
        // Negative covers both "no match" and a matching error.
        if (rc < 0) return std::nullopt;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        Match m{ov[0], ov[1], 0, 0};
        if (rc >= 2 && ov[2] != PCRE2_UNSET) {
            m.g1_start = ov[2];
            m.g1_end = ov[3];
        }
        return m;
    }

private:
    pcre2_code* code_ = nullptr;
};

const Pattern& list_tag() {
    static const Pattern p(R"(^\s*(\[[^\]]{1,60}\])\s*)");
    return p;
}
// In "Re[2]: Hello" group 1 is "Re" (0 to 2) and the whole match ends at 7, past the counter,
// colon and space.
const Pattern& prefix() {
    static const Pattern p(
        "^\\s*([^\\s:\xEF\xBC\x9A\\[\\]()^]{1,12})\\s*(?:\\[\\d+\\]|\\(\\d+\\)|\\^\\d+)?\\s*[:\xEF\xBC\x9A]\\s*");
    return p;
}
const Pattern& forward_marker() {
    static const Pattern p(R"((?i)\s*\(fwd\)\s*$)");
    return p;
}

// Compared byte for byte with the lower-cased word, so entries in both lists must be lower-case.
constexpr std::array<std::string_view, 28> kReplyWords = {
    "re", "ré", "ref", "réf", "rif", "res", "aw", "antw", "antwort", "sv", "vs", "odp", "odg",
    "ynt", "atb", "vá", "απ", "σχετ", "ответ", "отв", "回复", "答复", "回覆", "返信", "회신",
    "رد", "תגובה", "תשובה"};
constexpr std::array<std::string_view, 23> kForwardWords = {
    "fw", "tr", "wg", "rv", "vl", "vb", "pd", "fwd", "enc", "ilt", "trans", "i\xCC\x87lt",
    "doorst", "πρθ", "转发", "轉寄", "轉發", "転送", "전달", "העבר", "تحويل", "пересл",
    "переслано"};

// Other scripts give false even in lower case, so "ответ" still reaches the word lists.
bool starts_with_lower_latin(std::string_view word) {
    if (word.empty()) return false;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(word.data()), i, static_cast<int32_t>(word.size()), c);
    if (c >= 'a' && c <= 'z') return true;
    bool latin = (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF);
    return latin && u_islower(c);
}

}  // namespace

PrefixKind classify_subject_prefix(std::string_view word) {
    if (word == "I") return PrefixKind::Forward;
    if (word == "R") return PrefixKind::Reply;
    std::string lower = unicode_lower(word);
    // A word typed with a small first Latin letter may be ordinary text, so just "re", "fw" and
    // "fwd" pass: "AW" is a reply, "aw" is nothing.
    if (starts_with_lower_latin(word)) {
        if (lower == "re") return PrefixKind::Reply;
        if (lower == "fw" || lower == "fwd") return PrefixKind::Forward;
        return PrefixKind::None;
    }
    for (std::string_view w : kReplyWords)
        if (lower == w) return PrefixKind::Reply;
    for (std::string_view w : kForwardWords)
        if (lower == w) return PrefixKind::Forward;
    return PrefixKind::None;
}

StrippedSubject strip_subject_prefixes(std::string_view subject) {
    StrippedSubject out;
    std::string rest(trim_unicode_space(subject));
    auto accepted_prefix = [](std::string_view text) -> std::optional<Pattern::Match> {
        auto m = prefix().find(text);
        if (!m) return std::nullopt;
        std::string_view word = text.substr(m->g1_start, m->g1_end - m->g1_start);
        if (classify_subject_prefix(word) == PrefixKind::None) return std::nullopt;
        return m;
    };
    // Each pass removes one tag or one prefix, at most 20 in all. "[dev] Re: Fwd: Plan" loses
    // "[dev] ", then "Re: ", then "Fwd: ", and the fourth pass stops at "Plan".
    for (int pass = 0; pass < 20; ++pass) {
        if (auto tag = list_tag().find(rest)) {
            std::string_view after = std::string_view(rest).substr(tag->end);
            // A tag goes only if an accepted prefix follows directly, so "[dev] Plan" keeps its
            // tag. The views into rest must be used before the erase.
            if (accepted_prefix(after)) {
                if (!out.tag) out.tag = rest.substr(tag->g1_start, tag->g1_end - tag->g1_start);
                rest.erase(0, tag->end);
                continue;
            }
        }
        if (auto m = accepted_prefix(rest)) {
            // The leftmost prefix sets the kind; the example above is a Reply.
            if (out.kind == PrefixKind::None) {
                std::string_view word =
                    std::string_view(rest).substr(m->g1_start, m->g1_end - m->g1_start);
                out.kind = classify_subject_prefix(word);
            }
            rest.erase(0, m->end);
            continue;
        }
        break;
    }
    if (auto fwd = forward_marker().find(rest)) {
        rest.erase(fwd->start);
        // "Re: Plan (fwd)" loses the marker but remains a Reply.
        if (out.kind == PrefixKind::None) out.kind = PrefixKind::Forward;
    }
    out.base = std::string(trim_unicode_space(rest));
    return out;
}

}  // namespace velta::mail
