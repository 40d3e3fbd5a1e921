/*
 * Decides which attachments keep their content and builds the reduced copy, descending through
 * enclosed mails.
 */
#include "records/attachment_for_cache.h"

namespace velta {

bool part_is_inline_image(const Attachment& a) {
    // Six is the length of "image/", so the loop stays inside `mime`; the bare prefix passes.
    if (!a.content_id || a.mime.size() < 6) return false;
    constexpr std::string_view prefix = "image/";
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = a.mime[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

Attachment attachment_for_cache(const Attachment& a) {
    Attachment out;
    out.name = a.name;
    out.mime = a.mime;
    out.size = a.size;
    out.content_id = a.content_id;
    if (part_is_inline_image(a)) out.content_base64 = a.content_base64;
    if (a.message) {
        AttachedMessage m = *a.message;
        // The copied attachments still carry their content, so they are dropped and rebuilt
        // through the same reduction at every depth.
        m.attachments.clear();
        m.attachments.reserve(a.message->attachments.size());
        for (const Attachment& inner : a.message->attachments) m.attachments.push_back(attachment_for_cache(inner));
        out.message = std::move(m);
    }
    return out;
}

}  // namespace velta
