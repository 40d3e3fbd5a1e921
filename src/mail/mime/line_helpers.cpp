/*
 * Reads single lines or items of mail protocols into small structs, each function on its own and
 * without shared state. Input that does not fit gives none instead of an error, so a caller can
 * skip one bad unit and go on with the next.
 */
#include "mail/mime/line_helpers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "text/unicode_text.h"

namespace velta::mail {
namespace {

// Splits at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
    // The views point into s and live only as long as its bytes. word_start is -1 between words.
    std::vector<std::string_view> out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int64_t>(s.size());
    std::int64_t i = 0, word_start = -1;
    while (i < n) {
        const std::int64_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT gives a negative c for malformed UTF-8; such bytes count as part of a word, so a
        // broken uid is kept as it came.
        const bool white = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (white && word_start >= 0) {
            out.push_back(s.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(at - word_start)));
            word_start = -1;
        } else if (!white && word_start < 0) {
            word_start = at;
        }
    }
    if (word_start >= 0) out.push_back(s.substr(static_cast<std::size_t>(word_start)));
    return out;
}

}  // namespace

// "+12 abc" gives number 12 and uid "abc". Words after the second are ignored.
std::optional<UidlEntry> pop3_parse_msg_number(std::string_view line) {
    const auto words = words_of(line);
    if (words.size() < 2) return std::nullopt;
    std::string_view num = words[0];
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    if (num.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : num) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit: v is at most UINT32_MAX before the next multiplication, so
        // the 64-bit value cannot wrap however long the number is.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return UidlEntry{static_cast<std::uint32_t>(v), std::string(words[1])};
}

std::optional<ReportField> split_field_line(std::string_view line) {
    // The first colon splits, so a value may contain colons of its own.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(trim_unicode_space(line.substr(0, colon)));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ReportField{std::move(name), std::string(trim_unicode_space(line.substr(colon + 1)))};
}

std::optional<FetchedRawMessage> fetched_raw_message(const std::vector<std::string>& flags,
                                                     std::optional<std::uint32_t> uid,
                                                     const std::vector<FetchBodyAttribute>& attributes) {
    FetchedRawMessage out;
    for (const auto& f : flags) {
        out.seen = out.seen || f == "\\Seen";
        out.flagged = out.flagged || f == "\\Flagged";
    }
    // Without a uid the message is given up, whatever data came with it.
    if (!uid) return std::nullopt;
    for (const auto& a : attributes) {
        const bool whole = (a.kind == FetchBodyAttribute::Kind::BodySection && a.section.empty()) ||
                           a.kind == FetchBodyAttribute::Kind::Rfc822;
        // A whole-message attribute with NIL data is passed over, and a later one may still supply
        // the bytes. Empty data that is not NIL counts as a message.
        if (whole && a.data) {
            out.raw = *a.data;
            out.uid = *uid;
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace velta::mail
