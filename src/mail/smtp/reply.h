#pragma once
// An SMTP reply (RFC 5321 section 4.2): its code and its text lines.

#include <string>
#include <vector>

namespace velta::mail {

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;  // text after the code and its separator

    bool positive() const { return code >= 200 && code < 400; }
    bool transient() const { return code >= 400 && code < 500; }
    // The text lines joined by line feeds.
    std::string text() const;
};

}  // namespace velta::mail
