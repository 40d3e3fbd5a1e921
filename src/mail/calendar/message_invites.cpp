/*
 * Sorts the parts of a message into three ranks by how clearly they announce a calendar, then
 * parses them rank by rank until one gives an invitation. Nothing is decoded before the ranking is
 * complete.
 */
#include "mail/calendar/message_invites.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/ascii_case.h"
#include "mail/calendar/calendar_invite.h"
#include "text/utf8_lossy.h"

namespace velta::mail {

namespace {

bool is_ics_name(const std::string* name) {
    if (!name || name->size() < 4) return false;
    std::string_view tail = std::string_view(*name).substr(name->size() - 4);
    return ascii_iequals(tail, ".ics");
}

// 0 text/calendar with a method, 1 without, 2 an .ics file; -1 none.
int candidate_rank(const MessagePart& part) {
    const auto& ct = part.content_type;
    if (ct && ct->type == "text" && ct->subtype && *ct->subtype == "calendar") return ct->param("method") ? 0 : 1;
    if (ct && ct->type == "application" && ct->subtype && *ct->subtype == "ics") return 2;
    // The content type's name counts only when the disposition has no filename: "a.pdf" there
    // hides a name of "a.ics".
    const std::string* file = part.disposition ? part.disposition->param("filename") : nullptr;
    if (!file && ct) file = ct->param("name");
    return is_ics_name(file) ? 2 : -1;
}

}  // namespace

std::optional<std::string> mime_part_text(const MessagePart& part) {
    switch (part.kind) {
        case BodyKind::Text:
            return part.content;
        case BodyKind::Binary:
        case BodyKind::InlineBinary:
            return utf8_lossy(part.content);
        default:
            return std::nullopt;
    }
}

std::optional<CalendarInvite> calendar_invites_of_message(const ParsedMessage& message) {
    // Most mail has no candidate at all: one pass over the parts, nothing kept.
    std::array<std::vector<std::size_t>, 3> by_rank;
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
        int rank = candidate_rank(message.parts[i]);
        if (rank >= 0) by_rank[static_cast<std::size_t>(rank)].push_back(i);
    }
    // Rank comes before position and message order decides within a rank, so an .ics file in part
    // 1 is tried after a text/calendar part with a method in part 3.
    for (const auto& indices : by_rank) {
        for (std::size_t i : indices) {
            const MessagePart& part = message.parts[i];
            auto text = mime_part_text(part);
            if (!text) continue;
            std::optional<std::string_view> method;
            if (part.content_type)
                if (const std::string* m = part.content_type->param("method")) method = *m;
            // A candidate that does not parse is passed over, and the next one, possibly of a
            // lower rank, gets its turn.
            if (auto invite = parse_calendar_invite(*text, method)) return invite;
        }
    }
    return std::nullopt;
}

}  // namespace velta::mail
