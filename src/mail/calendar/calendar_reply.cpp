/*
 * Builds the complete mail that answers an invitation: an iCalendar REPLY object, a sentence for
 * human readers and the headers around both. The inputs are checked first, then the invitation's
 * own text is parsed again so that its lines can be carried over, then the calendar text is
 * written, and finally both bodies are base64-encoded into a multipart message. Any failed check
 * or failed random draw returns none before a message is assembled. Time, language and randomness
 * come in as parameters of the longer `build_calendar_reply`; the shorter one supplies the current
 * language and the system's random source.
 */
#include "mail/calendar/calendar_reply.h"

#include <date/date.h>

#include <chrono>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/base64.h"
#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "mail/calendar/calendar_invite.h"
#include "mail/calendar/ical_writer.h"
#include "mail/outgoing/header_encoding.h"
#include "core/random.h"

namespace velta::mail {

namespace {

// Used for the Message-ID when the account's address gives no domain.
constexpr std::string_view kPlaceholderDomain = "corvane.invalid";

// `sentence` is a format string with two placeholders, filled with the attendee's name and then
// the event's summary. A translation has to keep that order.
struct ReplyTexts {
    std::string_view prefix;
    std::string_view sentence;
};

ReplyTexts texts_for(std::string_view partstat, UiLanguage lang) {
    // The index must match the row order of the three tables below; a language other than English
    // or German gets the French row.
    const int l = lang == UiLanguage::English ? 1 : lang == UiLanguage::German ? 2 : 0;
    if (partstat == "ACCEPTED") {
        constexpr ReplyTexts t[] = {{"Accepté : ", "{} a accepté l'invitation « {} »."},
                                    {"Accepted: ", "{} has accepted the invitation “{}”."},
                                    {"Zugesagt: ", "{} hat die Einladung „{}“ angenommen."}};
        return t[l];
    }
    if (partstat == "DECLINED") {
        constexpr ReplyTexts t[] = {{"Refusé : ", "{} a décliné l'invitation « {} »."},
                                    {"Declined: ", "{} has declined the invitation “{}”."},
                                    {"Abgelehnt: ", "{} hat die Einladung „{}“ abgelehnt."}};
        return t[l];
    }
    // Reached for everything except the two answers above. The caller lets only TENTATIVE get this
    // far.
    constexpr ReplyTexts t[] = {{"Provisoire : ", "{} participera peut-être à « {} »."},
                                {"Tentative: ", "{} might attend “{}”."},
                                {"Mit Vorbehalt: ", "{} nimmt an „{}“ vielleicht teil."}};
    return t[l];
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A quoted parameter value can't contain a double quote, so they are dropped.
std::string without_quotes(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '"') out += c;
    return out;
}

// Escapes the characters that have a meaning in iCalendar text: "a, b" becomes "a\, b". A line
// break turns into a backslash and an n, so it survives within a single property line.
std::string escape_text(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

// Returns a reference, hence the `none` argument: the caller owns the empty optional that is
// returned when the name is missing or blank. Both `account` and `none` must outlive the result.
const std::optional<std::string>& usable_display_name(const Account& account, std::optional<std::string>& none) {
    if (account.display_name && !trim_unicode_whitespace(*account.display_name).empty()) return account.display_name;
    return none;
}

// Reuses the invitation's own ATTENDEE line when the account is listed, so that its other
// parameters and the address go back as they came, and only the answer changes.
std::string attendee_line(const IcalComponent& event, const Account& account, std::string_view partstat) {
    for (const auto& p : event.properties) {
        if (p.name != "ATTENDEE") continue;
        auto person = cal_person_from_property(p);
        if (!person || !ascii_iequals(person->email, account.email)) continue;
        std::string line = "ATTENDEE";
        for (const auto& [name, value] : p.params) {
            // The new PARTSTAT is appended below, so the old one must go or it would appear twice.
            // RSVP asks for an answer and has no place in one.
            if (name == "RSVP" || name == "PARTSTAT") continue;
            line += ';';
            line += name;
            line += '=';
            // A comma, colon or semicolon would end the value early unless it is quoted.
            if (value.find_first_of(",:;") != std::string::npos) {
                line += '"' + without_quotes(value) + '"';
            } else {
                line += value;
            }
        }
        line += ";PARTSTAT=";
        line += partstat;
        line += ':';
        line += trim_unicode_whitespace(p.value);
        return line;
    }
    // The account isn't listed, for instance because the invitation went to another of its
    // addresses, so a fresh line is made from the account itself.
    std::string line = "ATTENDEE";
    std::optional<std::string> none;
    if (const auto& dn = usable_display_name(account, none)) line += ";CN=\"" + without_quotes(*dn) + '"';
    line += ";PARTSTAT=";
    line += partstat;
    line += ":mailto:";
    line += account.email;
    return line;
}

// Day and month names are fixed English words, as the mail format requires, whatever the interface
// language. 0 gives "Thu, 1 Jan 1970 00:00:00 +0000".
std::string rfc2822_date(std::int64_t unix) {
    using namespace std::chrono;
    const sys_seconds t{seconds{unix}};
    // `floor` keeps the time of day non-negative for instants before 1970.
    const auto day = floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> tod{t - day};
    static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // `c_encoding` counts from Sunday 0, matching `kDays`, whereas months count from 1 and need
    // the subtraction.
    return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", kDays[date::weekday{day}.c_encoding()],
                       static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<int>(ymd.year()), tod.hours().count(), tod.minutes().count(),
                       tod.seconds().count());
}

// The basic form with a trailing Z that DTSTAMP uses: 0 gives "19700101T000000Z".
std::string ical_utc_stamp(std::int64_t unix) {
    using namespace std::chrono;
    const sys_seconds t{seconds{unix}};
    const auto day = floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> tod{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                       tod.minutes().count(), tod.seconds().count());
}

// None when no UUID could be made, which makes the whole reply fail.
std::optional<std::string> compact_uuid(const RandomFill& fill) {
    auto id = new_uuid_v4(fill);
    if (!id) return std::nullopt;
    std::string out;
    for (char c : *id)
        if (c != '-') out += c;
    return out;
}

}  // namespace

// Views the characters as bytes for the span overload without copying them.
std::string base64_mime_lines(std::string_view bytes) {
    return base64_mime_lines(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<CalendarReply> build_calendar_reply(const Account& account, const CalendarInvite& invite,
                                                  std::string_view answer, std::int64_t now_unix) {
    return build_calendar_reply(account, invite, answer, now_unix, ui_language(),
                                [](std::span<std::uint8_t> out) { return fill_random(out); });
}

std::optional<CalendarReply> build_calendar_reply(const Account& account, const CalendarInvite& invite,
                                                  std::string_view answer, std::int64_t now_unix,
                                                  UiLanguage language, const RandomFill& fill) {
    if (!invite.organizer) return std::nullopt;
    const std::string_view to = trim_unicode_whitespace(invite.organizer->email);
    // The address is written as it is between angle brackets in the To line, so characters that
    // would break that line are refused.
    if (to.find('@') == std::string_view::npos || to.find_first_of("<>\r\n ") != std::string_view::npos)
        return std::nullopt;
    const std::string partstat = upper(answer);
    // Compared after upper-casing, so "accepted" works too. `attendee_line` and `texts_for` rely
    // on getting one of these three.
    if (partstat != "ACCEPTED" && partstat != "DECLINED" && partstat != "TENTATIVE") return std::nullopt;
    // The invite's fields don't hold the raw property lines needed below. `event` and `organizer`
    // point into `cal`, which must stay alive until the calendar text is finished.
    auto cal = ical_parse(invite.ics);
    if (!cal) return std::nullopt;
    const IcalComponent* event = main_event(*cal);
    if (!event) return std::nullopt;
    const IcalProperty* organizer = event->first("ORGANIZER");
    if (!organizer) return std::nullopt;

    // Every line goes through the folder, which also drops control
    // characters: nothing copied from the invitation can start a line.
    std::string ics;
    for (std::string_view line : {"BEGIN:VCALENDAR", "PRODID:-//Corvane//Corvane//FR", "VERSION:2.0",
                                  "CALSCALE:GREGORIAN", "METHOD:REPLY"})
        ical_fold_line(ics, line);
    // The zone definitions travel along so that a TZID in the copied date lines still resolves.
    for (const auto& c : cal->children)
        if (c.name == "VTIMEZONE") ical_write_property(c, ics);
    ical_fold_line(ics, "BEGIN:VEVENT");
    ical_fold_line(ics, "UID:" + invite.uid);
    ical_fold_line(ics, "SEQUENCE:" + std::to_string(invite.sequence));
    ical_fold_line(ics, "DTSTAMP:" + ical_utc_stamp(now_unix));
    // Copied as raw lines, which keeps parameters such as TZID. RECURRENCE-ID tells the organizer
    // which occurrence is being answered.
    for (std::string_view name : {"RECURRENCE-ID", "DTSTART", "DTEND", "DURATION"})
        if (const IcalProperty* p = event->first(name)) ical_fold_line(ics, p->raw);
    if (invite.summary) ical_fold_line(ics, "SUMMARY:" + escape_text(*invite.summary));
    ical_fold_line(ics, organizer->raw);
    ical_fold_line(ics, attendee_line(*event, account, partstat));
    ical_fold_line(ics, "END:VEVENT");
    ical_fold_line(ics, "END:VCALENDAR");

    const std::string summary = invite.summary.value_or("");
    std::optional<std::string> none;
    const auto& display_name = usable_display_name(account, none);
    const std::string who = display_name ? *display_name : account.email;
    const ReplyTexts texts = texts_for(partstat, language);
    const std::string subject = std::string(texts.prefix) + summary;
    // The format string is chosen at run time, hence `fmt::runtime`. Braces in the name or summary
    // do no harm because they are arguments: "Room 4" and "Lunch" give: Room 4 has accepted the
    // invitation “Lunch”.
    const std::string sentence = fmt::format(fmt::runtime(texts.sentence), who, summary);

    // Message-ID and boundary get separate UUIDs, and both must exist before anything is
    // assembled.
    auto message_uuid = compact_uuid(fill);
    auto boundary_uuid = compact_uuid(fill);
    if (!message_uuid || !boundary_uuid) return std::nullopt;
    std::string_view domain;
    // Takes what follows the last @ sign. Without one, or with nothing after it, the placeholder
    // is used.
    if (std::size_t at = account.email.rfind('@'); at != std::string::npos)
        domain = trim_unicode_whitespace(std::string_view(account.email).substr(at + 1));
    if (domain.empty()) domain = kPlaceholderDomain;
    const std::string message_id = fmt::format("<{}@{}>", *message_uuid, domain);
    // Contains hyphens, which the base64 alphabet lacks, so no line of an encoded body can be
    // mistaken for a delimiter.
    const std::string boundary = "corvane-itip-" + *boundary_uuid;

    // The display name goes through the sending module's phrase encoder:
    // specials quoted, anything else as encoded words, folded at 78 columns.
    const std::string from =
        display_name ? encode_phrase(*display_name) + " <" + account.email + ">" : account.email;

    // Header lines end in CRLF and an empty line separates them from the body; each part repeats
    // that pattern with its own headers.
    std::string raw;
    raw += fold_header("From", from);
    raw += "To: <" + std::string(to) + ">\r\n";
    // The summary can hold non-ASCII text, which a header can carry only in encoded form.
    raw += fold_header("Subject", encode_unstructured("Subject", subject));
    raw += "Date: " + rfc2822_date(now_unix) + "\r\n";
    raw += "Message-ID: " + message_id + "\r\n";
    raw += "MIME-Version: 1.0\r\n";
    raw += fold_header("Content-Type", "multipart/alternative; boundary=\"" + boundary + "\"");
    raw += "\r\n";
    // In multipart/alternative the later part is the preferred one, so the plain sentence comes
    // first as the fallback and the calendar object second.
    raw += "--" + boundary + "\r\n";
    raw += "Content-Type: text/plain; charset=utf-8\r\n";
    raw += "Content-Transfer-Encoding: base64\r\n";
    raw += "\r\n";
    raw += base64_mime_lines(sentence + "\r\n");
    raw += "\r\n";
    raw += "--" + boundary + "\r\n";
    // The method here has to agree with the METHOD line inside the calendar text.
    raw += "Content-Type: text/calendar; charset=utf-8; method=REPLY\r\n";
    raw += "Content-Transfer-Encoding: base64\r\n";
    raw += "\r\n";
    raw += base64_mime_lines(ics);
    raw += "\r\n";
    // The two hyphens at the end mark the last delimiter; without them the multipart body would be
    // unterminated.
    raw += "--" + boundary + "--\r\n";
    // `to` is a view into the invite, so the result gets its own copy.
    return CalendarReply{message_id, std::string(to), std::move(raw)};
}

}  // namespace velta::mail
