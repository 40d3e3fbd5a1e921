#pragma once
// Whether a listed mail arrived encrypted, from what a summary fetch brings:
// the body structure and the first bytes of its first MIME section (BODY[1]). Pure; never fails.

#include <optional>
#include <string_view>

#include "mail/imap/response.h"

namespace velta::imap {

// An OpenPGP multipart/encrypted, or S/MIME enveloped data (application/
// pkcs7-mime or x-pkcs7-mime), as the whole body or as the first part of a
// multipart/mixed (a list's footer added after it). Signed-only S/MIME is not
// encrypted: smime-type decides where it is given; without it the CMS type
// at the start of `part1_head` does, and without those bytes the mail counts
// as not encrypted.
bool structure_arrived_encrypted(const BodyStructure& top, std::optional<std::string_view> part1_head);

}  // namespace velta::imap
