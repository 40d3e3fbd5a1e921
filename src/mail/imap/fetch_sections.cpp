/*
 * Picks sections and the header block out of a FETCH item, turns envelope dates into Unix seconds
 * and joins UIDs into a set. The date parser works through small readers that each consume the
 * front of a shared view, so their calls must follow the order of the text. The section lookups
 * return pointers into the item, valid only while it lives unchanged.
 */
#include "mail/imap/fetch_sections.h"

#include "core/ascii_trim.h"

#include <array>

#include "core/ascii_case.h"
#include "mail/mime/parsed_message.h"

namespace velta::imap {

namespace {

std::string_view trim(std::string_view s) { return trim_ascii_line_space(s); }

// Takes at most max_digits and leaves any further digit in place, so the next expect() fails on
// it: "123-Jan" reads as day 12, then finds "3" where "-" should be. On failure `s` is untouched,
// but `out` may have changed.
bool read_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits, int& out) {
    std::size_t n = 0;
    out = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') out = out * 10 + (s[n++] - '0');
    if (n < min_digits) return false;
    s.remove_prefix(n);
    return true;
}

bool expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Shifts day 0 from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, the year becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

const std::string* section_data(const FetchData& item, std::string_view section) {
    for (const auto& s : item.sections)
        if (ascii_iequals(s.section, section) && s.data) return &*s.data;
    return nullptr;
}

const std::string* header_block_of(const FetchData& item) {
    for (const auto& s : item.sections) {
        if (!s.data) continue;
        const std::string_view name = s.section;
        // The prefix comparison is needed because the section name goes on with its field list
        // after the 13 characters of "HEADER.FIELDS".
        if (ascii_iequals(name, "HEADER") ||
            (name.size() >= 13 && ascii_iequals(name.substr(0, 13), "HEADER.FIELDS")))
            return &*s.data;
    }
    if (item.rfc822_header) return &*item.rfc822_header;
    return nullptr;
}

std::optional<std::int64_t> parse_imap_date_time(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string_view s = trim(text);
    int day = 0, year = 0, hh = 0, mm = 0, ss = 0, zone = 0;
    if (!read_number(s, 1, 2, day) || !expect(s, '-') || s.size() < 3) return std::nullopt;
    unsigned month = 0;
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (ascii_iequals(s.substr(0, 3), kMonths[i])) month = i + 1;
    if (month == 0) return std::nullopt;
    s.remove_prefix(3);
    if (!expect(s, '-') || !read_number(s, 4, 4, year) || !expect(s, ' ')) return std::nullopt;
    if (!read_number(s, 2, 2, hh) || !expect(s, ':') || !read_number(s, 2, 2, mm) || !expect(s, ':') ||
        !read_number(s, 2, 2, ss) || !expect(s, ' '))
        return std::nullopt;
    if (s.empty() || (s.front() != '+' && s.front() != '-')) return std::nullopt;
    const int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    if (s.size() != 4 || !read_number(s, 4, 4, zone)) return std::nullopt;
    if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || zone % 100 > 59) return std::nullopt;
    // The zone was read as one number: "+0530" gives 530, so 5 hours and 30 minutes, or 19800 s.
    // It is subtracted below because local time east of UTC is ahead of it.
    const std::int64_t offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
    return days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

std::optional<std::int64_t> summary_date(std::string_view text) {
    const std::string_view t = trim(text);
    if (auto d = mail::parse_rfc5322_date(t)) return d->unix_seconds;
    return parse_imap_date_time(t);
}

std::optional<std::string> join_uid_set(const std::vector<std::uint32_t>& uids) {
    // An IMAP set needs at least one number, so an empty list has no text form.
    if (uids.empty()) return std::nullopt;
    std::string out;
    for (std::uint32_t u : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(u);
    }
    return out;
}

}  // namespace velta::imap
