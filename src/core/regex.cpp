/*
 * Wraps PCRE2 compilation, searching and replacing. The constructors build the compiled pattern
 * and the optional match context, which searches only read; each `find` makes its own match data,
 * which is what lets threads share one object. `replace_all` is a loop over `find`.
 */
#include "core/regex.h"

// Must come before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace velta {

namespace {
pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }
}  // namespace

Regex::Regex(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF,
                          &err, &offset, nullptr);
    if (!code_) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        throw std::invalid_argument(std::string("bad pattern: ") + reinterpret_cast<char*>(msg));
    }
    // The result is ignored because matching falls back to the interpreter when no JIT code
    // exists.
    pcre2_jit_compile(as_code(code_), PCRE2_JIT_COMPLETE);  // optional speed-up
}

// Once the delegated constructor has returned, the object counts as constructed, so the destructor
// frees the code even if this body throws.
Regex::Regex(std::string_view pattern, RegexLimits limits) : Regex(pattern) {
    auto* ctx = pcre2_match_context_create(nullptr);
    if (limits.match_limit) pcre2_set_match_limit(ctx, limits.match_limit);
    if (limits.depth_limit) pcre2_set_depth_limit(ctx, limits.depth_limit);
    context_ = ctx;
}

Regex::~Regex() {
    // A null context, as left by the constructor without limits, is accepted and ignored.
    pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
    pcre2_code_free(as_code(code_));
}

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t start) const {
    // `start` equal to the size is allowed, since an empty match can still occur at the end.
    if (start > text.size()) return std::nullopt;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
    int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                         start, 0, md, static_cast<pcre2_match_context*>(context_));
    std::optional<RegexMatch> out;
    // Negative results cover no match, a reached limit and other errors, all reported as nothing
    // found. Zero would mean too few slots, which match data sized from the pattern rules out.
    if (rc > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        std::uint32_t count = pcre2_get_ovector_count(md);
        RegexMatch m;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Groups are views into `text`, so the caller must keep that text alive while using
            // the match.
            if (ov[2 * i] == PCRE2_UNSET) m.groups.emplace_back();
            else m.groups.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
        }
        m.begin = ov[0];
        m.end = ov[1];
        out = std::move(m);
    }
    pcre2_match_data_free(md);
    return out;
}

// Replacing "x*" by "-" in "ab" gives "-a-b-": each empty match adds a replacement and then copies
// one character, so the search moves on.
std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto m = find(text, pos);
        if (!m) break;
        out.append(text.substr(pos, m->begin - pos)).append(replacement);
        if (m->end == m->begin) {
            // Empty match: step over one whole character.
            if (m->end >= text.size()) {
                pos = text.size() + 1;
                break;
            }
            // Skips UTF-8 continuation bytes (10xxxxxx), so the next search does not begin inside
            // a character.
            std::size_t next = m->end + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            out.append(text.substr(m->end, next - m->end));
            pos = next;
        } else {
            pos = m->end;
        }
    }
    // Copies the tail after the last match, or the whole text when nothing matched.
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace velta
