/*
 * Joins the list tag, when strip_subject_prefixes finds one, to the base subject with one space
 * between.
 */
#include "storage/subject_index_text.h"

#include "conversations/subject.h"

namespace velta::search {

std::string subject_index_text(std::string_view subject) {
    mail::StrippedSubject s = mail::strip_subject_prefixes(subject);
    if (s.tag) return *s.tag + " " + s.base;
    return s.base;
}

}  // namespace velta::search
