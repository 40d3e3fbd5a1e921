#include "mail/forward_send/forward_attachments.h"

#include <gmime/gmime.h>

#include <mutex>

namespace velta::mail {

namespace {

// Decodes UTF-8 into scalars, U+FFFD for a stray byte.
std::u32string to_u32(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d >> 6) == 2;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};

std::string stream_bytes(GMimeStream* mem) {
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    return std::string(reinterpret_cast<const char*>(arr->data), arr->len);
}

std::optional<std::string> subject_of(GMimeMessage* m) {
    const char* s = g_mime_message_get_subject(m);
    if (!s) return std::nullopt;
    return std::string(s);
}

bool is_body_text(GMimeObject* part) {
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    if (!g_mime_content_type_is_type(ct, "text", "plain") && !g_mime_content_type_is_type(ct, "text", "html"))
        return false;
    const char* disp = g_mime_object_get_disposition(part);
    return !disp || g_ascii_strcasecmp(disp, "attachment") != 0;
}

// The leaves that are not the message's own text or HTML; enclosed
// messages count as one attachment each and are not opened.
void collect_attachments(GMimeObject* obj, std::vector<GMimeObject*>& out) {
    if (GMIME_IS_MULTIPART(obj)) {
        auto* mp = GMIME_MULTIPART(obj);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) collect_attachments(g_mime_multipart_get_part(mp, i), out);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
        out.push_back(obj);
        return;
    }
    if (GMIME_IS_PART(obj) && !is_body_text(obj)) out.push_back(obj);
}

ForwardedAttachment attachment_from_part(GMimeObject* part, std::size_t& position) {
    ++position;
    ForwardedAttachment a;
    bool message = GMIME_IS_MESSAGE_PART(part);
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    bool text = !message && GMIME_IS_TEXT_PART(part) &&
                g_ascii_strcasecmp(g_mime_content_type_get_media_type(ct), "text") == 0;

    if (message) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (inner) {
            std::unique_ptr<GMimeStream, Unref> mem(g_mime_stream_mem_new());
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
            a.data = stream_bytes(mem.get());
        }
    } else if (text) {
        char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        a.data = t ? t : "";
        g_free(t);
    } else if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) {
        std::unique_ptr<GMimeStream, Unref> mem(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(content, mem.get());
        a.data = stream_bytes(mem.get());
    }

    if (g_mime_object_get_header(part, "Content-Type")) {
        std::vector<std::pair<std::string, std::string>> params;
        GMimeParamList* list = g_mime_content_type_get_parameters(ct);
        for (int i = 0; list && i < g_mime_param_list_length(list); ++i) {
            GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
            params.emplace_back(g_mime_param_get_name(p), g_mime_param_get_value(p) ? g_mime_param_get_value(p) : "");
        }
        const char* sub = g_mime_content_type_get_media_subtype(ct);
        a.mime = part_content_type_value(g_mime_content_type_get_media_type(ct), sub ? sub : "", params, text);
    } else {
        a.mime = message ? "message/rfc822" : "application/octet-stream";
    }

    const char* file = nullptr;
    if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part))
        file = g_mime_content_disposition_get_parameter(d, "filename");
    if (!file) file = g_mime_content_type_get_parameter(ct, "name");
    if (file) {
        a.name = file;
    } else if (message) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        a.name = forward_file_name(inner ? subject_of(inner) : std::nullopt);
    } else {
        a.name = "piece-jointe-" + std::to_string(position);
    }
    return a;
}

}  // namespace

char32_t file_name_chars(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return U' ';
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
            return U' ';
        default:
            return c;
    }
}

std::string forward_file_name(const std::optional<std::string>& subject) {
    if (!subject) return "message.eml";
    std::u32string mapped;
    for (char32_t c : to_u32(*subject)) mapped += file_name_chars(c);
    std::u32string joined;
    std::size_t i = 0;
    while (i < mapped.size()) {
        while (i < mapped.size() && unicode_space(mapped[i])) ++i;
        std::size_t start = i;
        while (i < mapped.size() && !unicode_space(mapped[i])) ++i;
        if (i > start) {
            if (!joined.empty()) joined += U' ';
            joined += mapped.substr(start, i - start);
        }
    }
    if (joined.size() > 80) joined.resize(80);
    if (joined.empty()) return "message.eml";
    std::string out;
    for (char32_t c : joined) append_utf8(out, c);
    return out + ".eml";
}

std::string part_content_type_value(std::string_view type, std::string_view subtype,
                                    const std::vector<std::pair<std::string, std::string>>& params, bool text) {
    std::string out = lower_ascii(type) + "/" + (subtype.empty() ? std::string("octet-stream") : lower_ascii(subtype));
    if (text) out += "; charset=utf-8";
    for (const auto& [raw_name, value] : params) {
        std::string name = lower_ascii(raw_name);
        if (name == "name" || (name == "charset" && text)) continue;
        bool name_ok = !name.empty();
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_'))
                name_ok = false;
        if (!name_ok) continue;
        bool printable = true;
        for (unsigned char c : value)
            if (c < 0x20 || c > 0x7E) printable = false;
        if (!printable) continue;
        bool plain = !value.empty();
        for (char c : value)
            if (c == ' ' || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) plain = false;
        out += "; " + name + "=";
        if (plain) {
            out += value;
        } else {
            out += '"';
            for (char c : value) {
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out;
}

std::vector<ForwardedAttachment> forward_attachments(std::string_view raw, bool as_attachment) {
    ensure_gmime();
    std::unique_ptr<GMimeStream, Unref> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
    std::unique_ptr<GMimeMessage, Unref> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    if (as_attachment) {
        return {ForwardedAttachment{forward_file_name(msg ? subject_of(msg.get()) : std::nullopt), "message/rfc822",
                                    std::string(raw)}};
    }
    if (!msg) return {};
    std::vector<GMimeObject*> parts;
    if (GMimeObject* body = g_mime_message_get_mime_part(msg.get())) {
        // A message that is a single non-text part is itself the attachment.
        collect_attachments(body, parts);
    }
    std::vector<ForwardedAttachment> out;
    std::size_t position = 0;
    for (GMimeObject* p : parts) out.push_back(attachment_from_part(p, position));
    return out;
}

}  // namespace velta::mail
