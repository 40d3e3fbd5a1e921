/*
 * Reads EHLO reply lines in two ways. parse_ehlo_extensions() splits them at spaces and tabs and
 * gathers flags and AUTH mechanisms, while ehlo_offers_dsn() takes the first word of a line as
 * bounded by Unicode white space. Both compare keywords in ASCII upper case.
 */
#include "mail/smtp/extensions.h"

#include <algorithm>
#include <cstdint>

namespace velta::mail {

namespace {

// Changes a to z only, so the result does not depend on the locale and UTF-8 bytes stay intact.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<std::string> ascii_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// Decodes one UTF-8 scalar at `i` (U+FFFD for a stray byte) and advances.
std::uint32_t next_scalar(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray or cut-off sequence advances by one byte, so callers' loops always move on and can
    // pick up at the next character.
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C2 A0 starts as 0x02, shifts to 0x80 and becomes
        // 0xA0, the no-break space.
        cp = (cp << 6) | (d & 0x3F);
    }
    i += n;
    return cp;
}

bool unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

// The match is exact and the parser stores names in upper case, so ask with "PLAIN", not "plain".
bool SmtpExtensions::offers_auth(std::string_view mechanism) const {
    return std::find(auth.begin(), auth.end(), mechanism) != auth.end();
}

SmtpExtensions parse_ehlo_extensions(const std::vector<std::string>& lines) {
    SmtpExtensions ext;
    // Starts at 1 because the first line of an EHLO reply carries the server's name, not an
    // extension.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto words = ascii_words(lines[i]);
        if (words.empty()) continue;
        std::string key = upper(words[0]);
        std::vector<std::string> args(words.begin() + 1, words.end());
        // The old "AUTH=PLAIN LOGIN" form some servers still send.
        if (key.rfind("AUTH=", 0) == 0) {
            // "AUTH=PLAIN LOGIN" arrives as key "AUTH=PLAIN" and argument "LOGIN", and leaves as
            // "AUTH" with PLAIN, LOGIN. A bare "AUTH=" gives an empty argument, which is skipped
            // below.
            args.insert(args.begin(), key.substr(5));
            key = "AUTH";
        }
        if (key == "STARTTLS") ext.starttls = true;
        else if (key == "8BITMIME") ext.eight_bit_mime = true;
        else if (key == "SMTPUTF8") ext.smtputf8 = true;
        else if (key == "AUTH")
            for (auto& a : args)
                if (!a.empty() && !ext.offers_auth(upper(a))) ext.auth.push_back(upper(a));
    }
    return ext;
}

bool ehlo_offers_dsn(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        std::size_t i = 0;
        // The line's size stands for "no word found", so empty and blank lines are passed over.
        std::size_t start = line.size();
        while (i < line.size()) {
            std::size_t at = i;
            if (!unicode_space(next_scalar(line, i))) {
                start = at;
                break;
            }
        }
        if (start == line.size()) continue;
        // The scan above has already stepped past the word's first character; going back keeps
        // start and end on the same word.
        i = start;
        std::size_t end = line.size();
        while (i < line.size()) {
            std::size_t at = i;
            if (unicode_space(next_scalar(line, i))) {
                end = at;
                break;
            }
        }
        std::string_view word(line.data() + start, end - start);
        // The whole word has to match, so "DSNX" does not count.
        if (word.size() == 3 && upper(word) == "DSN") return true;
    }
    return false;
}

}  // namespace velta::mail
