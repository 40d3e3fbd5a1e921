#pragma once
// The pure parts of the POP3 client: the status-line check, the sign-in
// refusal classification (RFC 3206 codes) and the UIDL listing parser.

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/result.h"
#include "mail/mime/line_helpers.h"

namespace velta::pop3 {

using UidlEntry = mail::UidlEntry;

// The text after "+OK", trimmed; otherwise a server refusal (class 6)
// "POP3: {label} refused: {server text}" in the UI language.
Result<std::string> pop3_expect_ok(std::string_view line, std::string_view label);

// A refused PASS or XOAUTH2: a refused login (class 4), unless the server
// said the mailbox is in use or the system has a temporary problem, which
// stays a refusal by the server so that it is retried later. The display
// text never changes.
AppError pop3_classify_response_code(AppError error);

// The RFC 3206 response code of a status line: "-ERR [AUTH] bad" gives
// "AUTH"; "" when the line has none.
std::string pop3_response_code(std::string_view line);

// A server's refusal of PASS or AUTH: classified as above, and carrying the
// sign-in mark with `code`, temporary when the classification kept it a
// refusal by the server.
AppError pop3_sign_in_refused(AppError error, std::string code);

// One entry per readable line, in the listing's order (duplicates kept).
std::vector<UidlEntry> pop3_parse_uidl(std::string_view listing);

}  // namespace velta::pop3
