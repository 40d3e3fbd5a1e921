/*
 * Peels a subject in rounds, prefixes first, then a leading tag with the prefixes behind it,
 * before blanks and case are evened out; none when nothing is left.
 */
#include "mail/thread_subject.h"

#include "core/subject_patterns.h"
#include "mail/subject.h"
#include "mail/unicode_text.h"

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
            // A run of blanks is only noted here and written as one space before the next code
            // point, so blanks at both ends vanish: "  a   b " gives "a b".
            pending = !out.empty();
            i += rest.size() - trimmed.size();
            continue;
        }
        // One code point.
        size_t n = 1;
        const auto c = static_cast<unsigned char>(s[i]);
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

}  // namespace

std::optional<std::string> normalize_thread_subject(std::string_view subject) {
    std::string current = strip_subject_prefixes(subject).base;
    for (int round = 0; round < 5; ++round) {
        auto m = SUBJECT_TAG_RE().find(current);
        if (!m || m->begin != 0) break;
        std::string rest(trim_unicode_space(std::string_view(current).substr(m->end)));
        // When the tag is the whole remaining text it stays, since dropping it would leave no
        // subject to compare.
        if (rest.empty()) break;
        current = strip_subject_prefixes(rest).base;
    }
    std::string out = unicode_lower(collapse(current));
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace velta::mail
