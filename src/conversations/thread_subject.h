#pragma once
// The base subject under which the mails of one conversation meet: reply
// and forward prefixes and leading list tags removed, blanks collapsed,
// lower-cased.

#include <optional>
#include <string>
#include <string_view>

#include "conversations/subject.h"

namespace velta::mail {

struct ThreadSubject {
    std::optional<std::string> base;   // none when nothing is left
    PrefixKind kind = PrefixKind::None;  // of the outermost prefix, as strip_subject_prefixes gives it
};

std::optional<std::string> normalize_thread_subject(std::string_view subject);
// The base and the kind in one walk: printable ASCII subjects (nearly all of
// them) take a path without the pattern engine and ICU.
ThreadSubject thread_subject_of(std::string_view subject);
// The path for any text. The ASCII path must give exactly what this gives.
ThreadSubject thread_subject_general(std::string_view subject);
// None unless every byte is printable ASCII (0x20 to 0x7E).
std::optional<ThreadSubject> thread_subject_ascii(std::string_view subject);

}  // namespace velta::mail
