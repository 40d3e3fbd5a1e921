#pragma once
// The key form of a Message-ID: blanks and every angle bracket at the ends
// removed, everything inside kept as it was ("<a@b>" -> "a@b").

#include <string>
#include <string_view>

namespace velta {

std::string normalize_message_id(std::string_view id);

}  // namespace velta
