#pragma once
// The MIME parts of attached files and of forwarded material.

#include "core/result.h"
#include "mail/forward_send/forwarded_attachment.h"
#include "mail/outgoing/mime_part.h"
#include "records/outgoing.h"

namespace velta::mail {

// Reads the file, whole (blocking: callers run it on the blocking pool);
// fails with the localized "reading attachment" text naming the path when it
// cannot, or when the path names anything but a regular file (a pipe, a
// device, a folder), before reading from it.
Result<MimePart> attachment_part(const NewAttachment& attachment);

// message/rfc822 travels 7bit or 8bit when its text allows, everything else
// in base64.
MimePart forwarded_part(const ForwardedAttachment& attachment);

}  // namespace velta::mail
