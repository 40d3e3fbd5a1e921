#pragma once
// Completing a message's encryption record: which attachment carries the
// payload, and whether the text body holds an inline OpenPGP message.

#include <optional>
#include <string_view>
#include <vector>

#include "mail/security/der/der_element.h"
#include "records/mail_security.h"

namespace velta::mail {

// One attachment of the parsed message, in the parser's order.
struct AttachmentView {
    std::optional<std::string_view> content_type;  // "type/subtype", parameters allowed
    ByteView contents;
};

std::optional<MailSecurity> security_detect_encryption(std::optional<MailSecurity> security,
                                                       const std::vector<AttachmentView>& attachments,
                                                       const std::optional<std::string_view>& text_body);

}  // namespace velta::mail
