/*
 * Rebuilds the parser's HTML from the text body and drops the stored HTML body when the two match
 * byte for byte.
 */
#include "message/generated_html.h"

namespace velta::mail {

std::string html_rendering_of_text(std::string_view text) {
    std::string out = "<html><body>";
    out.reserve(text.size() + 32);
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += "<br/>";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    out += "</body></html>";
    return out;
}

void drop_generated_html_bodies(const std::optional<std::string>& body_text, std::optional<std::string>& body_html,
                                std::vector<Attachment>& attachments) {
    // Without a text body there is nothing to compare, so the HTML stays; a single differing byte
    // keeps it too.
    if (body_text && body_html && *body_html == html_rendering_of_text(*body_text)) body_html.reset();
    for (Attachment& a : attachments)
        if (a.message) drop_generated_html_bodies(a.message->body_text, a.message->body_html, a.message->attachments);
}

}  // namespace velta::mail
