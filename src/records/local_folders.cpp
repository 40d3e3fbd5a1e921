/*
 * Compares names after Unicode lower-casing on both sides, so the accented É of "ENVOYÉS" also
 * matches.
 */
#include "records/local_folders.h"

#include "text/unicode_text.h"

namespace velta::mail {

bool is_local_folder_name(std::string_view name) {
    const std::string folded = unicode_lower(name);
    return folded == unicode_lower(kLocalInbox) || folded == unicode_lower(kLocalSent);
}

}  // namespace velta::mail
