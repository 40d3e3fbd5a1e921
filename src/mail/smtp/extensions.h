#pragma once
// What a server announces in its EHLO reply.

#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

struct SmtpExtensions {
    bool starttls = false;
    bool eight_bit_mime = false;
    bool smtputf8 = false;
    std::vector<std::string> auth;  // mechanism names, upper case

    bool offers_auth(std::string_view mechanism) const;
};

// From the reply's text lines; the first line (the server's name) is skipped.
SmtpExtensions parse_ehlo_extensions(const std::vector<std::string>& lines);

// True when some line's first word (Unicode white space separates words) is
// "dsn" in any ASCII case; the first line counts like the others.
bool ehlo_offers_dsn(const std::vector<std::string>& lines);

}  // namespace velta::mail
