#pragma once
// The anchor for content extraction: GMime's own decoding of a parsed
// message, every leaf's transfer encoding undone and text converted to
// UTF-8 by GMime's filters, enclosed messages included, subject and sender
// decoded.

#include <gmime/gmime.h>

#include <cstddef>

namespace velta::bench {

// Answers the number of decoded bytes.
std::size_t gmime_decode_message(GMimeMessage* msg);

}  // namespace velta::bench
