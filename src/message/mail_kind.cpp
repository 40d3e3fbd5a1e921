/*
 * Sorts mail into kinds such as receipt, delivery report, reaction, calendar reply and automatic
 * reply. summary_mail_kind decides from the header block alone, and may_carry_extra_kind tells for
 * which multipart mails that block leaves the question open. classify_mail_kind also uses the
 * sender, subject, invite and reaction flag and returns at the first test that holds, so the order
 * of its tests is the priority of the kinds. The kind names are views of string literals and need
 * no owner.
 */
#include "message/mail_kind.h"

#include <array>
#include <string>

#include "core/ascii_case.h"
#include "core/ascii_contains.h"
#include "message/header_value.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::mail {

bool is_mailer_daemon_address(std::string_view address) {
    std::string_view local = address.substr(0, address.find('@'));
    std::string l = ascii_lower(trim_unicode_space(local));
    if (l.empty()) return false;
    for (std::string_view name : {"postmaster", "mail-daemon", "mail.daemon", "mailerdaemon",
                                  "mailer-daemon"})
        if (l == name) return true;
    // Here the prefix is enough and other text may follow it; the names above must match the whole
    // local part.
    return l.size() >= 17 && l.rfind("microsoftexchange", 0) == 0;
}

// A phrase may stand anywhere in the subject, so "Re: Undeliverable: x" counts as well;
// classify_mail_kind also requires a daemon sender.
bool is_delivery_report_subject(std::string_view subject) {
    static constexpr std::array<std::string_view, 18> kPhrases = {
        "undeliver", "delivery status notification", "returned mail", "delivery failure",
        "failure notice", "mail delivery failed", "delivery has failed", "delivery delayed",
        "delayed mail", "warning: could not send message", "successful mail delivery report",
        "delivered:", "non remis", "non distribuable", "échec de la remise", "remis :",
        "unzustellbar", "nicht zustellbar"};
    std::string s = unicode_lower(subject);
    for (std::string_view p : kPhrases)
        if (s.find(p) != std::string::npos) return true;
    return false;
}

// The phrase must open the subject and be followed by a colon: "Out of office: back Monday"
// counts, "Out of office party" does not.
bool is_autoreply_subject(std::string_view subject) {
    static constexpr std::array<std::string_view, 11> kPhrases = {
        "réponse automatique", "automatic reply", "automatische antwort", "respuesta automática",
        "risposta automatica", "resposta automática", "automatisch antwoord",
        "out of office autoreply", "out of office", "auto-reply", "autoreply"};
    std::string s = unicode_lower(trim_unicode_space_start(subject));
    for (std::string_view p : kPhrases) {
        if (s.rfind(p, 0) != 0) continue;
        std::string_view rest = std::string_view(s).substr(p.size());
        // Blanks allowed before the colon: space, no-break space, narrow no-break space.
        for (;;) {
            if (rest.starts_with(" ")) rest.remove_prefix(1);
            else if (rest.starts_with("\xC2\xA0")) rest.remove_prefix(2);
            else if (rest.starts_with("\xE2\x80\xAF")) rest.remove_prefix(3);
            else break;
        }
        // A missing colon rules out this phrase only, and the loop goes on to the next, so a
        // phrase that begins with another may come before or after it.
        if (rest.starts_with(":")) return true;
    }
    return false;
}

// Parameter names are lower-cased while values keep their case, duplicates included:
// Text/Calendar; METHOD="Reply" gives the type "text/calendar" and the pair "method", "Reply".
// Pieces without "=" are dropped. Trimming comes before the quotes are removed, so blanks inside
// quotes stay.
TypeAndParams parse_type_and_params(std::string_view value) {
    TypeAndParams out;
    std::size_t semi = value.find(';');
    out.type = ascii_lower(trim_unicode_space(value.substr(0, semi)));
    while (semi != std::string_view::npos) {
        const std::size_t next = value.find(';', semi + 1);
        std::string_view piece =
            value.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1);
        semi = next;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view v = trim_unicode_space(piece.substr(eq + 1));
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        out.params.emplace_back(ascii_lower(trim_unicode_space(piece.substr(0, eq))), std::string(v));
    }
    return out;
}

// Values keep their case in parse_type_and_params, so the comparison has to ignore it.
bool has_method_reply(const std::vector<std::pair<std::string, std::string>>& params) {
    for (const auto& [name, value] : params)
        if (name == "method" && ascii_iequals(value, "reply")) return true;
    return false;
}

// Looks at every Content-Type line in the text, not only the first, and does not stop at an empty
// line.
bool is_mdn_report(std::string_view text) {
    // Most mail never names it: no need to unfold those blocks.
    if (!ascii_icontains(text, "disposition-notification")) return false;
    std::string t = utf8_lossy(text);
    std::string unfolded;
    unfolded.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Dropping the CR lets the next pass see the LF and test for folding: CR, LF and a blank
        // become one space, so a parameter on a folded line is searched together with its field.
        if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;  // CRLF -> LF
        if (t[i] == '\n' && i + 1 < t.size() && (t[i + 1] == ' ' || t[i + 1] == '\t')) {
            unfolded += ' ';
            ++i;
            continue;
        }
        unfolded += t[i];
    }
    std::size_t pos = 0;
    while (pos < unfolded.size()) {
        std::size_t nl = unfolded.find('\n', pos);
        std::string_view line(unfolded.data() + pos, (nl == std::string::npos ? unfolded.size() : nl) - pos);
        pos = nl == std::string::npos ? unfolded.size() : nl + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (ascii_iequals(trim_unicode_space(line.substr(0, colon)), "content-type") &&
            ascii_lower(line.substr(colon + 1)).find("disposition-notification") != std::string::npos)
            return true;
    }
    return false;
}

std::optional<std::string_view> summary_mail_kind(std::string_view header_block) {
    if (is_mdn_report(header_block)) return "receipt";
    const std::string disposition = imap::header_value(header_block, "content-disposition");
    if (!disposition.empty() && parse_type_and_params(disposition).type == "reaction") return "reaction";
    const std::string content_type = imap::header_value(header_block, "content-type");
    if (!content_type.empty()) {
        const auto ct = parse_type_and_params(content_type);
        if (ct.type == "text/calendar" && has_method_reply(ct.params)) return "calendar-reply";
    }
    return std::nullopt;
}

// Found anywhere in the value, so a delivery-status type and a report-type parameter naming it
// both count.
bool is_delivery_status_report(std::string_view header_block) {
    return ascii_lower(imap::header_value(header_block, "content-type")).find("delivery-status") != std::string::npos;
}

bool has_autoreply_headers(std::string_view header_block) {
    const std::string submitted = ascii_lower(imap::header_value(header_block, "auto-submitted"));
    if (submitted.size() >= 12 && submitted.starts_with("auto-replied")) return true;
    const std::string x_autoreply = ascii_lower(imap::header_value(header_block, "x-autoreply"));
    if (!x_autoreply.empty() && x_autoreply != "no") return true;
    // Any non-empty value counts here, "no" included, unlike for x-autoreply.
    if (!imap::header_value(header_block, "x-autorespond").empty()) return true;
    return ascii_lower(imap::header_value(header_block, "precedence")) == "auto_reply";
}

// False when the header block already settles the kind; otherwise true only for multipart types,
// whose inner parts have headers of their own.
bool may_carry_extra_kind(std::string_view header_block) {
    if (summary_mail_kind(header_block) || is_delivery_status_report(header_block)) return false;
    const std::string type = parse_type_and_params(imap::header_value(header_block, "content-type")).type;
    return type.size() >= 10 && type.starts_with("multipart/");
}

std::optional<std::string_view> classify_mail_kind(std::string_view header_block,
                                                   std::optional<std::string_view> sender,
                                                   std::optional<std::string_view> subject,
                                                   const CalendarInvite* invite, bool has_reaction) {
    if (is_mdn_report(header_block)) return "receipt";
    if (is_delivery_status_report(header_block)) return "dsn";
    // Both checks are needed: a postmaster can write on other subjects, and a person can forward a
    // report.
    if (sender && subject && is_mailer_daemon_address(*sender) && is_delivery_report_subject(*subject)) return "dsn";
    if (has_reaction) return "reaction";
    // An answer with a comment was written by a person.
    if (invite && invite->method == "REPLY" && !invite->comment) return "calendar-reply";
    // A calendar answer with a comment also gets here and can still become an autoreply by its
    // headers or subject. A delivery report marked auto-replied does not, since "dsn" was returned
    // above.
    if (has_autoreply_headers(header_block)) return "autoreply";
    if (subject && is_autoreply_subject(*subject)) return "autoreply";
    return std::nullopt;
}

}  // namespace velta::mail
