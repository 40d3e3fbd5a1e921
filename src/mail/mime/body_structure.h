#pragma once
// Which parts of a parsed message are its text bodies, its HTML bodies and
// its attachments (docs/ARCHITECTURE.md, "Message content").

#include "mail/mime/parsed_message.h"

namespace velta::mail {

// Fills text_body, html_body and attachments from the parts tree.
void classify_body_structure(ParsedMessage& message);

}  // namespace velta::mail
