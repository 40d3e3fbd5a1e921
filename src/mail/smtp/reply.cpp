#include "mail/smtp/reply.h"

namespace velta::mail {

std::string SmtpReply::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace velta::mail
