#include "mail/mail_kind.h"

#include <array>
#include <string>

#include "mail/unicode_text.h"

namespace velta::mail {

bool is_mailer_daemon_address(std::string_view address) {
    std::string_view local = address.substr(0, address.find('@'));
    std::string l = ascii_lower(trim_unicode_space(local));
    if (l.empty()) return false;
    for (std::string_view name : {"postmaster", "mail-daemon", "mail.daemon", "mailerdaemon",
                                  "mailer-daemon"})
        if (l == name) return true;
    return l.size() >= 17 && l.rfind("microsoftexchange", 0) == 0;
}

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
        if (rest.starts_with(":")) return true;
    }
    return false;
}

}  // namespace velta::mail
