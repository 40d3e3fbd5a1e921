#pragma once
// The form of a subject written into the full-text index: reply and forward
// prefixes dropped, a list tag that stood before them kept in front.

#include <string>
#include <string_view>

namespace velta::search {

std::string subject_index_text(std::string_view subject);

}  // namespace velta::search
