#include "veltatransfer/autoverify/mail_screening.h"

#include <fmt/format.h>

#include "core/log.h"
#include "text/unicode_text.h"
#include "text/utf8_lossy.h"
#include "veltatransfer/autoverify/verification_rules.h"

namespace velta::autoverify {

using mail::ascii_lower;
using mail::trim_unicode_space;
using mail::trim_unicode_space_start;
using mail::unicode_lower;
using mail::utf8_lossy;

namespace {

constexpr std::string_view kScreenLog = "velta_mails_lib::veltatransfer::autoverify";

void log_set_aside(const ScreeningRequest& r, std::string_view folder, std::uint32_t uid, std::string_view reason,
                   const std::optional<std::string>& subject) {
    log::debug(kScreenLog, "vérification auto de {} : message {}/{} écarté ({}) : {}", r.email, folder, uid, reason,
               subject_debug_form(subject));
}

}  // namespace

std::string subject_debug_form(const std::optional<std::string>& subject) {
    if (!subject) return "None";
    std::string out = "Some(\"";
    for (char c : *subject) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", u);
        } else {
            out += c;
        }
    }
    return out + "\")";
}

void screen_verification_mail(const ScreeningRequest& request, const ScreenedMail& mail, std::string_view folder,
                              const std::set<std::string>& tried, std::vector<VerificationCandidate>& candidates) {
    if (!mail.from) return;
    if (normalize_sender_address(*mail.from) != request.sender) return;
    if (!mail.date) return log_set_aside(request, folder, mail.uid, "sans date", mail.subject);
    if (*mail.date < request.requested_at - kOldestBeforeRequest)
        return log_set_aside(request, folder, mail.uid, "trop ancien", mail.subject);
    const std::string subject = mail.subject.value_or("");
    if (is_reply_or_forward_subject(subject))
        return log_set_aside(request, folder, mail.uid, "réponse ou transfert", mail.subject);
    if (unicode_lower(subject).find("corvane") == std::string::npos)
        return log_set_aside(request, folder, mail.uid, "objet sans « Corvane »", mail.subject);
    if (auto code = subject_verification_code(subject)) {
        if (tried.contains(*code)) return;
        candidates.push_back({*mail.date, std::move(*code), std::string(folder), mail.uid, false});
        return;
    }
    if (find_verification_codes(subject).size() >= 2)
        return log_set_aside(request, folder, mail.uid, "plusieurs codes dans l'objet", mail.subject);
    candidates.push_back({*mail.date, {}, std::string(folder), mail.uid, true});
}

}  // namespace velta::autoverify
