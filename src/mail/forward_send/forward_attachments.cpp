/*
 * Works out what a forwarded message carries along: a name, a Content-Type value and the bytes of
 * each entry. forward_attachments parses the raw message, then either wraps the whole of it or
 * hands each listed attachment to attachment_from_part. That function gets the type from
 * part_content_type_value and the name from the part's headers, a nested message's subject or a
 * running number. Names made from a subject are decoded to scalars, mapped, joined and encoded
 * back to UTF-8.
 */
#include "mail/forward_send/forward_attachments.h"

#include "mail/mime/parsed_message.h"

namespace velta::mail {

namespace {

// Decodes UTF-8 into scalars, U+FFFD for a stray byte.
std::u32string to_u32(std::string_view s) {
    // A broken sequence costs one byte, not the length its lead byte announced, so the text after
    // it survives: E2 82 41 gives U+FFFD twice, then "A".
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

// The way back from to_u32, six bits to each continuation byte: U+20AC becomes E2 82 AC.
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

// Counts the spaces outside ASCII too, so a no-break space (0xA0) or an ideographic one (0x3000)
// also parts words in a file name.
bool unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Changes A to Z only, whatever the locale; bytes of multi-byte characters pass unchanged.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

char32_t file_name_chars(char32_t c) {
    // Control characters, line breaks and tabs among them. A space in their place, rather than
    // nothing, keeps the words on both sides apart.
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
    // Mapping comes before splitting, so that replaced characters join the white space around
    // them: "Re: a / b" becomes the words "Re", "a" and "b", and the result "Re a b.eml".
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
    // Counts scalars, not bytes, so the cut cannot fall inside a UTF-8 sequence. The ".eml" comes
    // on top of the 80.
    if (joined.size() > 80) joined.resize(80);
    if (joined.empty()) return "message.eml";
    std::string out;
    for (char32_t c : joined) append_utf8(out, c);
    return out + ".eml";
}

std::string part_content_type_value(std::string_view type, std::string_view subtype,
                                    const std::vector<std::pair<std::string, std::string>>& params, bool text) {
    std::string out = lower_ascii(type) + "/" + (subtype.empty() ? std::string("octet-stream") : lower_ascii(subtype));
    // The content is already UTF-8, so the sender's charset would describe it wrongly; the loop
    // drops that one.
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
        // The whole parameter goes, not just the character: a CR or LF repeated here would break
        // the header line.
        if (!printable) continue;
        // An empty value is not plain either and is written as "", since a parameter needs a token
        // or a quoted string after the "=".
        bool plain = !value.empty();
        for (char c : value)
            if (c == ' ' || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) plain = false;
        out += "; " + name + "=";
        if (plain) {
            out += value;
        } else {
            out += '"';
            for (char c : value) {
                // Inside quotes these two need a backslash: a"b is written "a\"b".
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out;
}

ForwardedAttachment attachment_from_part(const MessagePart& part, std::size_t& position) {
    // Raised for named parts as well, so an unnamed part after two named ones is "piece-jointe-3".
    ++position;
    ForwardedAttachment a;
    const bool message = part.kind == BodyKind::Message;
    // The reader hands text and HTML over decoded to UTF-8.
    const bool text = part.kind == BodyKind::Text || part.kind == BodyKind::Html;
    a.data = part.content;

    if (part.content_type) {
        const MimeType& ct = *part.content_type;
        a.mime = part_content_type_value(ct.type, ct.subtype.value_or(""), ct.params, text);
    } else {
        a.mime = message ? "message/rfc822" : "application/octet-stream";
    }

    // The disposition's filename wins; the content type's name is the fallback for senders that
    // give only that.
    const std::string* file = part.disposition ? part.disposition->param("filename") : nullptr;
    if (!file && part.content_type) file = part.content_type->param("name");
    if (file) {
        a.name = *file;
    } else if (message) {
        // A nested message without a file name is called after its own subject; one without a
        // parsed message or subject becomes "message.eml".
        a.name = forward_file_name(part.message ? part.message->subject() : std::nullopt);
    } else {
        a.name = "piece-jointe-" + std::to_string(position);
    }
    return a;
}

std::vector<ForwardedAttachment> forward_attachments(std::string_view raw, bool as_attachment) {
    // The content reader's parse, so that sent and received mail agree on
    // which parts are attachments.
    const std::optional<ParsedMessage> parsed = parse_message(raw);
    // The bytes travel exactly as received. The parse serves only the file name here, so its
    // failure does not lose the message.
    if (as_attachment) {
        return {ForwardedAttachment{forward_file_name(parsed ? parsed->subject() : std::nullopt), "message/rfc822",
                                    std::string(raw)}};
    }
    if (!parsed) return {};
    std::vector<ForwardedAttachment> out;
    std::size_t position = 0;
    // `position` is passed by reference and carries the numbering from one part to the next.
    for (std::size_t index : parsed->attachments) out.push_back(attachment_from_part(parsed->parts[index], position));
    return out;
}

}  // namespace velta::mail
