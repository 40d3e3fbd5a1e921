/*
 * Checks a time element's tag, length, digits and calendar ranges, then turns its UTC fields into
 * seconds since 1970-01-01.
 */
#include "mail/security/der/der_time.h"

#include <string>

namespace velta::mail {

namespace {
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day falls at its end; January and February belong
    // to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe in 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 shifts the count so that 1970-01-01 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

std::optional<std::int64_t> der_time_to_unix(const DerElement& element) {
    // Every byte must be an ASCII digit below, which also settles the UTF-8 question.
    std::string text(element.content.begin(), element.content.end());
    if (text.empty() || text.back() != 'Z') return std::nullopt;
    text.pop_back();
    if (element.tag == 0x17) {
        if (text.size() != 12) return std::nullopt;
        if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
        // Two-digit years below 50 fall in the 2000s: "49" becomes 2049, "50" becomes 1950. Both
        // tags then share the 14-digit layout.
        text.insert(0, (text[0] - '0') * 10 + (text[1] - '0') < 50 ? "20" : "19");
    } else if (element.tag == 0x18) {
        if (text.size() != 14) return std::nullopt;
    } else {
        return std::nullopt;
    }
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    const int year = num(0, 4), month = num(4, 2), day = num(6, 2);
    const int hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    // The month test above must come first, as month - 1 indexes kDays.
    if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

}  // namespace velta::mail
