#include "mail/mime/body_structure.h"

namespace velta::mail {
namespace {

bool is_inline_media(const MessagePart& p) {
    if (!p.content_type) return false;
    const auto& t = p.content_type->type;
    return t == "image" || t == "audio" || t == "video";
}

bool is_type(const MessagePart& p, std::string_view type, std::string_view sub) {
    if (!p.content_type) return type == "text" && sub == "plain";  // the default type
    return p.content_type->type == type && p.content_type->subtype && *p.content_type->subtype == sub;
}

// The S/MIME signature of a signed message is the signature, not a file it carries.
bool is_smime_signature(const MessagePart& p, std::string_view multipart_type) {
    return multipart_type == "signed" &&
           (is_type(p, "application", "pkcs7-signature") || is_type(p, "application", "x-pkcs7-signature"));
}

bool has_name(const MessagePart& p) {
    if (p.disposition && p.disposition->param("filename")) return true;
    return p.content_type && p.content_type->param("name");
}

struct Lists {
    std::vector<std::size_t>* text;
    std::vector<std::size_t>* html;
};

// The body-structure walk of RFC 8621 (section 4.1.4), changed so that
// enclosed mails and inline media always go to the attachment list only.
// Recursion depth is bounded by the parser's nesting guard; a hard cap keeps
// it bounded for messages built some other way.
void walk(ParsedMessage& m, const std::vector<std::size_t>& children, std::string_view multipart_type,
          bool in_alternative, Lists lists, int depth) {
    const std::size_t text_len = lists.text ? lists.text->size() : 0;
    const std::size_t html_len = lists.html ? lists.html->size() : 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::size_t pos = children[i];
        const MessagePart& part = m.parts[pos];
        if (part.kind == BodyKind::Multipart) {
            if (depth >= 256) continue;
            const std::string sub =
                part.content_type && part.content_type->subtype ? *part.content_type->subtype : "mixed";
            walk(m, part.children, sub, in_alternative || sub == "alternative", lists, depth + 1);
            continue;
        }
        if (is_smime_signature(part, multipart_type)) continue;
        const bool disp_attachment = part.disposition && part.disposition->type == "attachment";
        const bool text_like = is_type(part, "text", "plain") || is_type(part, "text", "html");
        const bool media = is_inline_media(part);
        const bool is_inline = !disp_attachment && (text_like || media) &&
                               (i == 0 || (multipart_type != "related" && (media || !has_name(part))));
        if (part.kind == BodyKind::Message || !is_inline || media) {
            m.attachments.push_back(pos);
            continue;
        }
        const bool plain = is_type(part, "text", "plain");
        if (multipart_type == "alternative") {
            if (plain && lists.text) lists.text->push_back(pos);
            if (!plain && lists.html) lists.html->push_back(pos);
            continue;
        }
        if (in_alternative) {
            if (plain) lists.html = nullptr;
            else lists.text = nullptr;
        }
        if (lists.text) lists.text->push_back(pos);
        if (lists.html) lists.html->push_back(pos);
    }
    if (multipart_type == "alternative" && lists.text && lists.html) {
        auto& text = *lists.text;
        auto& html = *lists.html;
        if (text_len == text.size() && html_len != html.size())
            for (std::size_t k = html_len; k < html.size(); ++k) text.push_back(html[k]);
        if (html_len == html.size() && text_len != text.size())
            for (std::size_t k = text_len; k < text.size(); ++k) html.push_back(text[k]);
    }
}

}  // namespace

void classify_body_structure(ParsedMessage& m) {
    m.text_body.clear();
    m.html_body.clear();
    m.attachments.clear();
    if (m.parts.empty()) return;
    walk(m, {0}, "mixed", false, {&m.text_body, &m.html_body}, 0);
}

}  // namespace velta::mail
