#include "mail/smtp/send_notices.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "mail/engine/mail_events.h"

namespace velta::mail {

std::string partial_bcc_message(const std::vector<BccRefusal>& refusals) {
    std::vector<std::string> addresses;
    std::vector<std::string> reasons;
    for (const auto& r : refusals) {
        addresses.push_back(r.address);
        reasons.push_back(r.reason);
    }
    std::string list = fmt::format("{}", fmt::join(addresses, ", "));
    std::string why = fmt::format("{}", fmt::join(reasons, " ; "));
    auto sentence = localized(
        "Envoyé aux destinataires et rangé dans « Envoyés », mais pas à {0} (Cci) : {1}. Ne renvoyez pas tout : "
        "écrivez à {0} à part.",
        "Sent to the recipients and saved in “Sent”, but not to {0} (Bcc): {1}. Do not resend everything: write "
        "to {0} separately.",
        "An die Empfänger gesendet und unter „Gesendet“ abgelegt, aber nicht an {0} (Bcc): {1}. Nicht alles "
        "erneut senden: Schreiben Sie {0} separat.");
    return "partial_bcc: " + fmt::format(fmt::runtime(sentence), list, why);
}

void emit_inbox_changed(const EngineHandle& app, const std::string& account_id) {
    (void)emit_event(app, event::kInboxChanged, InboxChanged{account_id});
}

}  // namespace velta::mail
