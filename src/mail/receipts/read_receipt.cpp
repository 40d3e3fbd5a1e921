/*
 * Builds the full text of a read receipt as one string. The address it goes to and the id of the
 * message it answers are cleaned first, since both end up in header lines. The human text is then
 * written in French and base64 encoded, and the headers, the human part and the notification part
 * are appended in wire order. The notification fields are the ones `parse_mdn_report` reads on the
 * receiving side.
 */
#include "mail/receipts/read_receipt.h"

#include <date/date.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <span>

#include "core/base64.h"
#include "core/ui_language.h"
#include "core/uuid.h"
#include "mail/mime/digest.h"
#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/mailbox.h"
#include "mail/outgoing/message_id.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

AppError bad_address(std::string_view address) {
    // `fmt::runtime` is needed because the format string is picked at run time and cannot be
    // checked at compile time.
    return AppError::invalid(fmt::format(fmt::runtime(localized("adresse d'accusé invalide : {}",
                                                                "invalid read receipt address: {}",
                                                                "ungültige Adresse für die Lesebestätigung: {}")),
                                         address));
}

// A CR or LF inside a value would end the header line it is written into.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string local_text(const ParsedDate& now) {
    using namespace std::chrono;
    // Shifts the Unix time by the offset so that the UTC calendar code below yields local wall
    // time. 1700000000 with an offset of 60 minutes becomes 1700003600 and prints "14/11/2023 à
    // 23:13".
    const sys_seconds local{seconds{now.unix_seconds + std::int64_t{now.offset_minutes} * 60}};
    // `floor` rounds towards the past, so the time of day left over is not negative, even before
    // 1970.
    const auto day = floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> hms{local - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d à %02d:%02d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return buf;
}

// Gives the id exactly one pair of angle brackets: "a@b", "<a@b>" and "<<a@b>>" all become
// "<a@b>". With none returned, the caller leaves out the headers that would carry it.
std::optional<std::string> reference_id(const std::optional<std::string>& message_id) {
    if (!message_id) return std::nullopt;
    std::string_view v = trim_unicode_space(*message_id);
    while (v.starts_with('<')) v.remove_prefix(1);
    while (v.ends_with('>')) v.remove_suffix(1);
    // The second trim removes blanks that stood inside the brackets, as in "< a@b >".
    v = trim_unicode_space(v);
    if (v.empty() || has_line_break(v)) return std::nullopt;
    return "<" + std::string(v) + ">";
}

}  // namespace

Result<std::string> build_read_receipt(const Account& account, std::string_view receipt_to,
                                       const std::optional<std::string>& message_id,
                                       const std::optional<std::string>& subject, const ParsedDate& now) {
    if (has_line_break(receipt_to) || receipt_to.find('@') == std::string_view::npos) return bad_address(receipt_to);
    // Written as the parsed bare address: a display name or comment in the
    // request never reaches our header.
    auto parsed = parse_mailbox(receipt_to);
    // The parsed address is what goes into the To header, so it gets its own line break check.
    if (!parsed.ok() || has_line_break(parsed->address)) return bad_address(receipt_to);
    const std::string to = parsed->address;

    const std::string s = subject ? *subject : std::string("(sans objet)");
    std::string from;
    if (account.display_name && !trim_unicode_space(*account.display_name).empty())
        from = encode_header_word(*account.display_name) + " <" + account.email + ">";
    else
        from = account.email;
    VELTA_ASSIGN_OR_RETURN(std::string uuid, new_uuid_v4());
    // Without its dashes the UUID is 32 hex digits, so the boundary has 12 + 32 = 44 characters,
    // within MIME's limit of 70.
    std::erase(uuid, '-');
    const std::string boundary = "corvane-mdn-" + uuid;
    const auto ref = reference_id(message_id);

    const std::string human = "Votre message « " + s + " » a été lu par " + account.email + " le " +
                              local_text(now) +
                              ".\r\n\r\nCet accusé indique seulement que le message a été affiché ; il ne vaut pas "
                              "accord sur son contenu.\r\n";
    // Base64 carries the accented UTF-8 text and its long lines as short ASCII lines.
    const std::string encoded =
        base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(human.data()), human.size()));

    std::string out;
    out.reserve(1024 + encoded.size());
    out += "From: " + from + "\r\n";
    out += "To: <" + to + ">\r\n";
    out += "Subject: " + encode_header_word("Lu : " + s) + "\r\n";
    out += "Date: " + format_rfc5322_date(now) + "\r\n";
    out += "Message-ID: " + make_message_id(account.email) + "\r\n";
    // Without an id the receipt still goes out, but `parse_mdn_report` would return none for it,
    // having no field or header to take the id from.
    if (ref) {
        out += "In-Reply-To: " + *ref + "\r\n";
        out += "References: " + *ref + "\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/report; report-type=disposition-notification;\r\n";
    // The leading space makes this a continuation of the Content-Type header; the empty line after
    // it ends the headers.
    out += " boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    // MIME allows at most 76 characters in a base64 line. 200 encoded characters give lines of 76,
    // 76 and 48, since `append` stops at the end of the string.
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        out.append(encoded, i, 76);
        out += "\r\n";
    }
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: message/disposition-notification\r\n";
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    out += "Reporting-UA: Corvane; Corvane\r\n";
    // The address type before the semicolon is part of the field's syntax; `after_last_semicolon`
    // strips it when such a report is read.
    out += "Final-Recipient: rfc822;" + account.email + "\r\n";
    if (ref) out += "Original-Message-ID: " + *ref + "\r\n";
    out += "Disposition: manual-action/MDN-sent-manually; displayed\r\n";
    // The two dashes after the boundary mark the end of the multipart body.
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

}  // namespace velta::mail
