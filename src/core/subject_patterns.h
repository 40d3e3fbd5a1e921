#pragma once
// The compiled subject patterns of subject cleaning, built on first use and
// shared by all threads.

#include "core/regex.h"

namespace velta {

// A trailing "(fwd)" in any letter case, with the blanks around it.
const Regex& FWD_SUFFIX_RE();
// A leading bracketed tag of 1 to 60 characters; group 1 is the tag with its brackets.
const Regex& SUBJECT_TAG_RE();
// A leading prefix word of 1 to 12 characters, an optional counter ([n], (n)
// or ^n), then a colon or full-width colon; group 1 is the word.
const Regex& REPLY_PREFIX_RE();

}  // namespace velta
