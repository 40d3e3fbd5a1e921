/*
 * Turns a subject line into a lower-cased base for grouping, plus the kind of prefix found on it.
 * Printable ASCII text is handled by hand-written scanners over views; other text goes through the
 * shared patterns and Unicode helpers. Both routes strip prefixes once to fix the kind, then peel
 * a leading tag and strip again for up to five rounds, and last collapse blanks. A limit or rule
 * changed on one route has to change on the other, or the base would depend on the route taken.
 */
#include "conversations/thread_subject.h"

#include "core/ascii_case.h"
#include "core/subject_patterns.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

std::string collapse(std::string_view s) {
    std::string out;
    bool pending = false;
    size_t i = 0;
    while (i < s.size()) {
        // Split at Unicode white space by trimming word by word.
        std::string_view rest = s.substr(i);
        std::string_view trimmed = trim_unicode_space_start(rest);
        if (trimmed.size() != rest.size()) {
            // A gap before the first word is not recorded, and one after the last word is never
            // written, so no trimming is needed afterwards.
            pending = !out.empty();
            i += rest.size() - trimmed.size();
            continue;
        }
        // One code point.
        size_t n = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the UTF-8 length; a stray continuation byte counts as one. For a
        // sequence cut off at the end, substr clamps and i passes the size, which ends the loop.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        if (pending) out += ' ';
        pending = false;
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// The ASCII path mirrors the patterns of strip_subject_prefixes and
// SUBJECT_TAG_RE on text whose only white space is the blank.
bool printable_ascii(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

std::string_view trim_blanks(std::string_view s) {
    s.remove_prefix(skip_blanks(s, 0));
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// `^\s*(\[[^\]]{1,60}\])\s*`: the end of the match.
std::optional<std::size_t> ascii_tag_end(std::string_view s) {
    const std::size_t open = skip_blanks(s, 0);
    if (open >= s.size() || s[open] != '[') return std::nullopt;
    // The first closing bracket ends the tag. For "[dev] Hi" open is 0, close 4 and the length 3,
    // so the result is 6, the index of H.
    const std::size_t close = s.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t len = close - open - 1;
    if (len < 1 || len > 60) return std::nullopt;
    return skip_blanks(s, close + 1);
}

bool ascii_prefix_word_char(char c) {
    return c != ' ' && c != ':' && c != '[' && c != ']' && c != '(' && c != ')' && c != '^';
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i;
}

struct AsciiPrefix {
    std::size_t end;
    PrefixKind kind;
};

// A prefix word of 1 to 12 characters, an optional counter ([n], (n), ^n),
// a colon, the blanks around them; only words that name a reply or forward.
std::optional<AsciiPrefix> ascii_reply_prefix(std::string_view s) {
    const std::size_t word = skip_blanks(s, 0);
    std::size_t i = word;
    while (i < s.size() && ascii_prefix_word_char(s[i])) ++i;
    if (i == word || i - word > 12) return std::nullopt;
    const std::string_view w = s.substr(word, i - word);
    i = skip_blanks(s, i);
    if (i < s.size() && (s[i] == '[' || s[i] == '(' || s[i] == '^')) {
        // For "Re[2]: Hi" the word ends at 2 and the digit run at 4, the bracket moves i to 5
        // where the colon sits, and the end is 7. A counter without digits, or closed by the wrong
        // sign, rejects the whole prefix.
        const std::size_t digits = skip_digits(s, i + 1);
        if (digits == i + 1) return std::nullopt;
        if (s[i] == '^') i = digits;
        else if (digits < s.size() && s[digits] == (s[i] == '[' ? ']' : ')')) i = digits + 1;
        else return std::nullopt;
        i = skip_blanks(s, i);
    }
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    const PrefixKind kind = classify_subject_prefix(w);
    if (kind == PrefixKind::None) return std::nullopt;
    return AsciiPrefix{skip_blanks(s, i + 1), kind};
}

struct AsciiStripped {
    // A view into the subject given to ascii_strip, so it must not outlive that text.
    std::string_view base;
    PrefixKind kind = PrefixKind::None;
};

AsciiStripped ascii_strip(std::string_view subject) {
    AsciiStripped out;
    std::string_view rest = trim_blanks(subject);
    for (int pass = 0; pass < 20; ++pass) {
        // A tag goes here just when a prefix follows it: "[dev] Re: Hi" becomes "Hi", while "[dev]
        // Hi" keeps its tag for the caller's rounds.
        if (auto tag = ascii_tag_end(rest); tag && ascii_reply_prefix(rest.substr(*tag))) {
            rest.remove_prefix(*tag);
            continue;
        }
        if (auto p = ascii_reply_prefix(rest)) {
            if (out.kind == PrefixKind::None) out.kind = p->kind;
            rest.remove_prefix(p->end);
            continue;
        }
        break;
    }
    // A trailing "(fwd)" in any case, with the blanks before and after it.
    std::string_view body = rest;
    while (!body.empty() && body.back() == ' ') body.remove_suffix(1);
    if (body.size() >= 5 && ascii_iequals(body.substr(body.size() - 5), "(fwd)")) {
        std::string_view kept = body.substr(0, body.size() - 5);
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
        rest = kept;
        if (out.kind == PrefixKind::None) out.kind = PrefixKind::Forward;
    }
    out.base = trim_blanks(rest);
    return out;
}

}  // namespace

std::optional<ThreadSubject> thread_subject_ascii(std::string_view subject) {
    if (!printable_ascii(subject)) return std::nullopt;
    const AsciiStripped first = ascii_strip(subject);
    std::string_view current = first.base;
    for (int round = 0; round < 5; ++round) {
        auto tag = ascii_tag_end(current);
        if (!tag) break;
        const std::string_view rest = trim_blanks(current.substr(*tag));
        // A subject that is nothing but a tag keeps it, so "[dev]" gives the base "[dev]" and not
        // none.
        if (rest.empty()) break;
        // A kind found from here on is dropped: "[a] [b] Re: Hi" ends as "hi" with kind None,
        // since the first strip stopped at a tag not followed by a prefix.
        current = ascii_strip(rest).base;
    }
    ThreadSubject out{std::nullopt, first.kind};
    std::string base;
    base.reserve(current.size());
    bool pending = false;
    for (char c : current) {
        if (c == ' ') {
            pending = !base.empty();
            continue;
        }
        if (pending) base += ' ';
        pending = false;
        base += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!base.empty()) out.base = std::move(base);
    return out;
}

ThreadSubject thread_subject_general(std::string_view subject) {
    StrippedSubject first = strip_subject_prefixes(subject);
    ThreadSubject out{std::nullopt, first.kind};
    std::string current = std::move(first.base);
    for (int round = 0; round < 5; ++round) {
        auto m = SUBJECT_TAG_RE().find(current);
        if (!m || m->begin != 0) break;
        std::string rest(trim_unicode_space(std::string_view(current).substr(m->end)));
        if (rest.empty()) break;
        current = strip_subject_prefixes(rest).base;
    }
    std::string base = unicode_lower(collapse(current));
    if (!base.empty()) out.base = std::move(base);
    return out;
}

ThreadSubject thread_subject_of(std::string_view subject) {
    // None means the text is not printable ASCII, not that the base is empty; an empty base comes
    // back inside the value and does not lead to the general path.
    if (auto fast = thread_subject_ascii(subject)) return std::move(*fast);
    return thread_subject_general(subject);
}

std::optional<std::string> normalize_thread_subject(std::string_view subject) {
    return thread_subject_of(subject).base;
}

}  // namespace velta::mail
