#pragma once
// Rules that recognise mail written by machines: mail-system senders,
// delivery-report subjects and automatic-reply subjects. Pure functions.

#include <string_view>

namespace velta::mail {

// The local part is postmaster, mail-daemon, mail.daemon, mailerdaemon,
// mailer-daemon, or a "microsoftexchange…" name of at least 17 characters.
bool is_mailer_daemon_address(std::string_view address);
// The lower-cased subject contains a bounce or delivery-report phrase.
bool is_delivery_report_subject(std::string_view subject);
// The subject begins with an automatic-reply phrase, optional blanks, then ":".
bool is_autoreply_subject(std::string_view subject);

}  // namespace velta::mail
