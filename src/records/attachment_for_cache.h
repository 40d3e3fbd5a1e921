#pragma once
// What the mail cache keeps of an attachment: the content of inline images
// only (the pictures the body shows); ordinary attachments are fetched again
// when opened. Enclosed mails are copied whole, their attachments likewise.

#include "records/message.h"

namespace velta {

// A content id (even empty) and an image/ media type (ASCII case ignored).
bool part_is_inline_image(const Attachment& a);
Attachment attachment_for_cache(const Attachment& a);

}  // namespace velta
