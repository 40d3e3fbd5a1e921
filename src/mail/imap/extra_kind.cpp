/*
 * Walks the body structure depth first to classify a message as a reaction or a calendar reply.
 */
#include "mail/imap/extra_kind.h"

#include "core/ascii_case.h"

namespace velta::imap {

std::optional<std::string_view> detect_mail_extra_kind(const BodyStructure& part) {
    if (part.disposition && ascii_iequals(*part.disposition, "reaction")) return "reaction";
    if (part.type == "multipart") {
        std::optional<std::string_view> first;
        for (const auto& child : part.parts) {
            auto kind = detect_mail_extra_kind(child);
            // A reaction ends the search at once, while a calendar reply is only remembered,
            // because a later sibling may still be a reaction.
            if (kind == "reaction") return kind;
            if (kind && !first) first = kind;
        }
        return first;
    }
    if (ascii_iequals(part.type, "text") && ascii_iequals(part.subtype, "calendar"))
        for (const auto& [name, value] : part.params)
            if (ascii_iequals(name, "method") && ascii_iequals(value, "reply")) return "calendar-reply";
    return std::nullopt;
}

}  // namespace velta::imap
