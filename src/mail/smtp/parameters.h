#pragma once
// The byte-level pieces of a mail transaction: ESMTP parameters, the DSN
// parameters, dot-stuffing and the sign-in responses.

#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

// RFC 3461 xtext: bytes 0..32, "+" and "=" become "+" and two upper-case hex digits.
std::string xtext(std::string_view value);

// RET=HDRS, then ENVID=<xtext of the normalised id> when it is 1..100 bytes.
std::vector<std::string> smtp_dsn_mail_parameters(std::string_view message_id);
// NOTIFY=SUCCESS,FAILURE.
std::vector<std::string> smtp_dsn_rcpt_parameters();

// "MAIL FROM:<addr>" and "RCPT TO:<addr>" with their parameters, CRLF ended.
std::string mail_from_line(std::string_view sender, const std::vector<std::string>& params);
std::string rcpt_to_line(std::string_view recipient, const std::vector<std::string>& params);

// The message with every "." at the start of a line doubled, followed by the
// end-of-data line; a CRLF is put before it only when the message lacks one.
std::string dot_stuffed_data(std::string_view raw);

bool has_byte_above_ascii(std::string_view bytes);

// SASL initial responses and answers, base64-encoded.
std::string sasl_plain_response(std::string_view user, std::string_view password);
std::string sasl_xoauth2_response(std::string_view user, std::string_view token);
std::string base64_text(std::string_view text);

}  // namespace velta::mail
