/*
 * Turns parsed messages into one plain-text digest. digest_entry gathers the sender, date,
 * subject, ids and body of a message, and render_digest writes the entries between lines of
 * dashes. Header texts are collapsed to one line, and body lines that look like a separator are
 * indented, so a reader can split the digest at the real ones. render_digest writes message ids as
 * it gets them and leaves their checking to digest_entry.
 */
#include "mail/mime/digest.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <date/date.h>

#include <chrono>
#include <cstdint>

#include "text/unicode_text.h"

namespace velta::mail {
namespace {

constexpr std::size_t kMaxReferences = 50;

// The ICU macros give a negative value for malformed UTF-8, which is not white space.
bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool has_white_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int64_t>(s.size());
    for (std::int64_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (is_white(c)) return true;
    }
    return false;
}

// Also drops U+FEFF, so that a row of dashes followed by one is still recognised by is_separator.
std::string_view trim_end_white(std::string_view s) {
    // Walks back over whole characters.
    while (!s.empty()) {
        auto i = static_cast<std::int32_t>(s.size());
        UChar32 c;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
        if (!is_white(c) && c != 0xFEFF) break;
        s = s.substr(0, static_cast<std::size_t>(i));
    }
    return s;
}

// Unlike trim_end_white, this leaves a trailing U+FEFF in the text.
std::string_view trim_end_space_only(std::string_view s) {
    while (!s.empty()) {
        auto i = static_cast<std::int32_t>(s.size());
        UChar32 c;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
        if (!is_white(c)) break;
        s = s.substr(0, static_cast<std::size_t>(i));
    }
    return s;
}

bool is_separator(std::string_view line) {
    const std::string_view t = trim_end_white(line);
    if (t.find_first_not_of('-') != std::string_view::npos) return false;
    // Covers the lines render_digest writes, 30 dashes between entries and 70 after the preamble,
    // with some room around the latter. An empty line has length 0 and is no separator, nor is one
    // of 31 dashes.
    return t.size() == 30 || (t.size() >= 60 && t.size() <= 80);
}

// Rewrites CR, LF and CRLF as a single LF, so "a\r\nb\rc" becomes "a\nb\nc", and drops white space
// at the end of the text.
std::string normalize_lines(std::string_view text) {
    const std::string_view t = trim_end_space_only(text);
    std::string out;
    out.reserve(t.size() + 16);
    bool first = true;
    std::size_t i = 0;
    while (true) {
        std::size_t brk = t.find_first_of("\r\n", i);
        std::string_view line = t.substr(i, brk == std::string_view::npos ? std::string_view::npos : brk - i);
        if (!first) out.push_back('\n');
        first = false;
        // One leading space is enough, since is_separator ignores white space only at the end of a
        // line.
        if (is_separator(line)) out.push_back(' ');
        out.append(line);
        if (brk == std::string_view::npos) break;
        i = brk + 1;
        if (t[brk] == '\r' && i < t.size() && t[i] == '\n') ++i;
    }
    return out;
}

std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

std::string collapse_white_space(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int64_t>(text.size());
    bool pending = false;
    for (std::int64_t i = 0; i < n;) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (is_white(c)) {
            // Stays false until something has been written, which drops leading white space. A
            // trailing run sets it, but no character follows to write the space, so "  a \n b "
            // becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        if (c < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// Gives the id in exactly one pair of angle brackets: both "a@b" and "<<a@b>>" become "<a@b>".
// What remains after stripping must be non-empty and hold no white space or bracket, so "<a@b>
// <c@d>" gives none.
std::optional<std::string> normalize_message_id(std::string_view id) {
    id = trim_unicode_space(id);
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    if (id.empty() || has_white_space(id) || id.find_first_of("<>") != std::string_view::npos) return std::nullopt;
    return "<" + std::string(id) + ">";
}

std::string format_rfc5322_date(const ParsedDate& d) {
    using namespace std::chrono;
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Shifts the time by the offset so that the calendar fields below come out as local time.
    const sys_seconds local{seconds{d.unix_seconds + std::int64_t{d.offset_minutes} * 60}};
    // Rounds down, not towards zero, so times before 1970 keep the right day: second 0 at offset
    // -90 gives "Wed, 31 Dec 1969 22:30:00 -0130".
    const auto day = floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::weekday wd{day};
    const date::hh_mm_ss<seconds> hms{local - day};
    const int off = d.offset_minutes < 0 ? -d.offset_minutes : d.offset_minutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %u %s %04d %02d:%02d:%02d %c%02d%02d", kDays[wd.c_encoding()],
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  d.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

DigestEntry digest_entry(const ParsedMessage& member) {
    DigestEntry e;
    const AddressList from = member.from();
    // Points into from, which must therefore stay alive as long as it is used. Entries without
    // members are passed over.
    const ParsedAddress* first = nullptr;
    for (const auto& entry : from) {
        if (!entry.members.empty()) {
            first = &entry.members.front();
            break;
        }
    }
    if (first) {
        const std::string name = first->name ? std::string(trim_unicode_space(*first->name)) : std::string();
        const std::string addr = first->address.value_or("");
        // With name and address the sender reads "Name <addr>"; a blank name leaves the address
        // alone, and a name without an address stands by itself. If nothing remains the field is
        // unset, and render_digest prints "?".
        if (!name.empty() && first->address)
            e.sender = non_empty(name + " <" + addr + ">");
        else if (first->name && !first->address)
            e.sender = non_empty(name);
        else
            e.sender = non_empty(addr);
    }
    if (auto d = member.date()) e.date = format_rfc5322_date(*d);
    if (auto s = member.subject()) e.subject = non_empty(collapse_white_space(*s));
    if (auto id = member.message_id()) e.message_id = normalize_message_id(*id);
    auto collect = [](const std::vector<std::string>& ids) {
        std::vector<std::string> out;
        for (const auto& id : ids)
            if (auto n = normalize_message_id(id)) out.push_back(std::move(*n));
        return out;
    };
    e.references = collect(member.references());
    // In-Reply-To counts only if no reference passed normalize_message_id.
    if (e.references.empty()) e.references = collect(member.in_reply_to());
    // Drops ids from the front, so the last 50 stay: of 60, the first 10 go.
    if (e.references.size() > kMaxReferences)
        e.references.erase(e.references.begin(),
                           e.references.begin() + static_cast<std::ptrdiff_t>(e.references.size() - kMaxReferences));
    e.body = member.body_text().value_or("");
    return e;
}

std::string render_digest(const std::optional<std::string>& preamble, const std::vector<DigestEntry>& entries) {
    std::string out;
    // A preamble of nothing but white space is left out, and the digest then begins with the 70
    // dashes.
    if (preamble && !trim_unicode_space(*preamble).empty()) {
        out += normalize_lines(*preamble);
        out += "\n\n";
    }
    out.append(70, '-');
    out += "\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DigestEntry& e = entries[i];
        // The line of 30 dashes goes between entries; the one after the last entry is written
        // below the loop, before the closing text.
        if (i > 0) {
            out += "\n\n";
            out.append(30, '-');
            out += "\n\n";
        }
        out += "From: ";
        out += e.sender ? collapse_white_space(*e.sender) : std::string("?");
        out += '\n';
        if (e.date) out += "Date: " + collapse_white_space(*e.date) + "\n";
        if (e.subject) out += "Subject: " + collapse_white_space(*e.subject) + "\n";
        if (e.message_id) out += "Message-ID: " + *e.message_id + "\n";
        if (!e.references.empty()) {
            out += "References:";
            for (const auto& r : e.references) out += " " + r;
            out += '\n';
        }
        out += '\n';
        out += normalize_lines(e.body);
    }
    out += "\n\n";
    out.append(30, '-');
    out += "\n\nEnd of Digest\n**************\n";
    return out;
}

}  // namespace velta::mail
