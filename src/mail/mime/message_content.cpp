/*
 * Builds the bodies and attachment list of a parsed message in two steps: bodies_of picks the text
 * and HTML, then contents_with_bodies walks the attachment positions and adjusts those bodies.
 * Enclosed mails go through attached_message_from_part and describe, which call each other with a
 * depth that stops the recursion. TNEF bodies are filled in before a digest is rendered, so the
 * digest starts from the final text. Part positions come from the parser's lists and are checked
 * against the number of parts before use.
 */
#include "mail/mime/message_content.h"

#include <span>

#include "core/base64.h"
#include "mail/mime/digest.h"
#include "mail/mime/flowed.h"
#include "mail/mime/tnef.h"
#include "text/unicode_text.h"
#include "core/ascii_case.h"

namespace velta::mail {
namespace {

// Counts members over all digests of one message together. An enclosed mail past the limit is not
// a member, so if it is listed as an attachment it is handled like an ordinary one.
constexpr std::size_t kMaxDigestMembers = 1000;
// Depth starts at 0 for an attachment of the message itself, so depths 0, 1 and 2 are described.
// At depth 3 the attachment is still listed, but without its message.
constexpr unsigned kMaxEnclosedDepth = 3;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Absent text and text of nothing but white space count alike, so either can be replaced by a TNEF
// body.
bool is_blank(const std::optional<std::string>& s) { return !s || trim_unicode_space(*s).empty(); }

std::string base64_of(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The type is lowered before the test because attachment_name_and_type copies it as the part
// states it: "Image/PNG" with a Content-ID still counts as an inline image.
bool wants_content(bool include_content, const Attachment& a) {
    return include_content || (a.content_id && lower_ascii(a.mime).starts_with("image/"));
}

// An attachment from a part: name, type, id, size and, when the rule asks, its bytes.
Attachment attachment_of(const MessagePart& part, bool include_content) {
    Attachment a;
    std::tie(a.name, a.mime) = attachment_name_and_type(part);
    a.size = part.content.size();
    a.content_id = part_content_id(part);
    // Has to follow the type and Content-ID assignments, since wants_content reads both from the
    // attachment.
    if (wants_content(include_content, a)) a.content_base64 = base64_of(part.content);
    return a;
}

// Group members are put in line with single addresses, in header order and with duplicates kept.
std::vector<EmailAddress> flattened(const AddressList& list) {
    std::vector<EmailAddress> out;
    for (const auto& entry : list)
        for (const auto& m : entry.members) out.push_back(email_address_from_parsed(m));
    return out;
}

// Works on a const message, so the bodies are copied. Its attachments carry bytes only for inline
// images, whatever the outer caller asked for, and each enclosed mail goes one level deeper.
AttachedMessage describe(const ParsedMessage& m, unsigned depth) {
    AttachedMessage out;
    // Entries without members are passed over, so an empty group ahead of the real sender does not
    // leave the sender unset.
    for (const auto& entry : m.from()) {
        if (!entry.members.empty()) {
            out.from = email_address_from_parsed(entry.members.front());
            break;
        }
    }
    out.to = flattened(m.to());
    out.cc = flattened(m.cc());
    out.subject = m.subject();
    if (auto d = m.date()) out.date = d->unix_seconds;
    auto bodies = message_bodies(m);
    out.body_text = std::move(bodies.text);
    out.body_html = std::move(bodies.html);
    for (std::size_t pos : m.attachments) {
        if (pos >= m.parts.size()) continue;
        const MessagePart& part = m.parts[pos];
        Attachment a = attachment_of(part, false);
        a.message = attached_message_from_part(part, depth + 1);
        out.attachments.push_back(std::move(a));
    }
    return out;
}

// True when the part offered as HTML is really a plain one. An HTML body from elsewhere may then
// take its place.
bool is_text_as_html(const ParsedMessage& m) {
    if (m.html_body.empty() || m.html_body.front() >= m.parts.size()) return false;
    return m.parts[m.html_body.front()].kind == BodyKind::Text;
}

}  // namespace

// A missing address becomes an empty string, so the name is still shown.
EmailAddress email_address_from_parsed(const ParsedAddress& address) {
    return EmailAddress{address.name, address.address.value_or("")};
}

namespace {

// The bodies, their parts' contents copied or (`take`) moved. The text is
// read first: when one HTML part is both, the text is rendered from it
// before the HTML is moved; a plain part in both lists is never the HTML.
MessageBodies bodies_of(const ParsedMessage& m, ParsedMessage* take) {
    MessageBodies b;
    const bool text_part = !m.text_body.empty() && m.text_body.front() < m.parts.size();
    // An HTML part is never moved here: body_text has to render it, and the same part may be
    // needed as the HTML body below. When `take` is set it is the same object as m, so a move also
    // empties the part seen through m.
    if (take && text_part && m.parts[m.text_body.front()].kind != BodyKind::Html)
        b.text = std::move(take->parts[m.text_body.front()].content);
    else
        b.text = m.body_text();
    if (!m.html_body.empty() && m.html_body.front() < m.parts.size()) {
        const MessagePart& p = m.parts[m.html_body.front()];
        // Without a declared text/html type the HTML stays absent, even though body_html would
        // return the part's content.
        if (p.content_type && p.content_type->is("text", "html"))
            b.html = take ? std::move(take->parts[m.html_body.front()].content) : m.body_html();
    }
    if (b.text && !m.text_body.empty() && m.text_body.front() < m.parts.size()) {
        const MessagePart& p = m.parts[m.text_body.front()];
        const std::string* format = p.content_type ? p.content_type->param("format") : nullptr;
        const bool plain = p.content_type && p.content_type->subtype && ascii_iequals(*p.content_type->subtype, "plain");
        // Moving the content leaves the part's type and parameters in place, so they can still be
        // read here. Text rendered from a text/html part fails the "plain" test and is not
        // decoded.
        if (plain && format && ascii_iequals(*format, "flowed")) {
            const std::string* delsp = p.content_type->param("delsp");
            b.text = flowed_decode(*b.text, delsp && ascii_iequals(*delsp, "yes"));
        }
    }
    return b;
}

MessageContents contents_with_bodies(const ParsedMessage& m, MessageBodies bodies, bool include_content);

}  // namespace

MessageBodies message_bodies(const ParsedMessage& m) { return bodies_of(m, nullptr); }

// The disposition's filename wins over the type's name, even when it is empty. A type without a
// subtype is completed with "octet-stream", so a bare "image" gives "image/octet-stream".
std::pair<std::string, std::string> attachment_name_and_type(const MessagePart& part) {
    std::string name = "attachment";
    if (const std::string* f = part.disposition ? part.disposition->param("filename") : nullptr)
        name = *f;
    else if (const std::string* n = part.content_type ? part.content_type->param("name") : nullptr)
        name = *n;
    std::string mime = "application/octet-stream";
    if (part.content_type) mime = part.content_type->type + "/" + part.content_type->subtype.value_or("octet-stream");
    return {std::move(name), std::move(mime)};
}

// Trims twice because spaces may stand outside or inside the brackets: " < a@b > " gives "a@b".
// "<>" gives none rather than an empty id, which wants_content would take for an inline reference.
std::optional<std::string> part_content_id(const MessagePart& part) {
    if (!part.content_id) return std::nullopt;
    std::string_view id = trim_unicode_space(*part.content_id);
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    id = trim_unicode_space(id);
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

// Uses the message the parser already built, or else parses the content of a part typed as a mail.
// If that parse fails the result is none, and callers still list the part as a plain attachment.
std::optional<AttachedMessage> attached_message_from_part(const MessagePart& part, unsigned depth) {
    if (depth >= kMaxEnclosedDepth) return std::nullopt;
    if (part.kind == BodyKind::Message && part.message) return describe(*part.message, depth);
    if (part.content_type && (part.content_type->is("message", "rfc822") || part.content_type->is("message", "global"))) {
        if (auto parsed = parse_message(part.content)) return describe(*parsed, depth);
    }
    return std::nullopt;
}

// Either test is enough: a part named "Winmail.DAT" counts whatever its type, and a matching type
// counts whatever its name.
bool is_tnef_part(std::string_view name, std::string_view mime_type) {
    const std::string mime = lower_ascii(mime_type);
    if (mime == "application/vnd.ms-tnef" || mime == "application/ms-tnef") return true;
    return ascii_iequals(trim_unicode_space(name), "winmail.dat");
}

// Looks at what follows the last dot, without regard to case: "report.PDF" gives application/pdf.
// No dot, a trailing dot or an unlisted ending gives the generic type.
std::string mime_type_for_file_name(std::string_view file_name) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"rtf", "application/rtf"},
        {"zip", "application/zip"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"ics", "text/calendar"},
        {"vcf", "text/vcard"},
        {"eml", "message/rfc822"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    const auto dot = file_name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < file_name.size()) {
        const std::string ext = lower_ascii(file_name.substr(dot + 1));
        for (const auto& [e, t] : kTypes)
            if (e == ext) return std::string(t);
    }
    return "application/octet-stream";
}

MessageContents extract_message_contents(const ParsedMessage& m, bool include_content) {
    return contents_with_bodies(m, message_bodies(m), include_content);
}

// Passes m both as the source and as the object to move from. The attachment walk afterwards sees
// m with the moved parts already emptied.
MessageContents take_message_contents(ParsedMessage& m, bool include_content) {
    MessageBodies bodies = bodies_of(m, &m);
    return contents_with_bodies(m, std::move(bodies), include_content);
}

namespace {

MessageContents contents_with_bodies(const ParsedMessage& m, MessageBodies bodies, bool include_content) {
    MessageContents out;
    out.body_text = std::move(bodies.text);
    out.body_html = std::move(bodies.html);
    // Reads the part's kind and not its content, so the answer is the same after the bodies were
    // moved out.
    const bool text_as_html = is_text_as_html(m);

    // Digest members: enclosed mails directly inside a multipart/digest.
    std::vector<std::size_t> members;
    // Runs parallel to m.parts, so the attachment loop can test a position without searching the
    // members.
    std::vector<bool> is_member(m.parts.size(), false);
    for (const auto& part : m.parts) {
        if (members.size() >= kMaxDigestMembers) break;
        if (part.kind != BodyKind::Multipart || !part.content_type || !part.content_type->is("multipart", "digest"))
            continue;
        for (std::size_t child : part.children) {
            if (members.size() >= kMaxDigestMembers) break;
            // Requiring a parsed message here is what lets the later loops dereference it without
            // another check.
            if (child < m.parts.size() && m.parts[child].kind == BodyKind::Message && m.parts[child].message) {
                members.push_back(child);
                is_member[child] = true;
            }
        }
    }

    // Bodies of the first decoded container, and its index in the output list if the container
    // itself was listed.
    struct TnefFirst {
        std::optional<std::string> text, html;
        std::optional<std::size_t> listed_at;
    };
    std::optional<TnefFirst> tnef_first;

    for (std::size_t pos : m.attachments) {
        if (pos >= m.parts.size()) continue;
        const MessagePart& part = m.parts[pos];
        // The member mail is not listed itself, as its text goes into the digest. Its own
        // attachments are lifted into the outer list, with their enclosed mails starting at depth
        // 0.
        if (is_member[pos]) {
            const ParsedMessage& inner = *part.message;
            for (std::size_t ipos : inner.attachments) {
                if (ipos >= inner.parts.size()) continue;
                Attachment a = attachment_of(inner.parts[ipos], include_content);
                a.message = attached_message_from_part(inner.parts[ipos], 0);
                out.attachments.push_back(std::move(a));
            }
            continue;
        }
        auto [name, mime] = attachment_name_and_type(part);
        if (is_tnef_part(name, mime)) {
            // A container that cannot be decoded falls through and is listed as an ordinary
            // attachment.
            if (auto tnef = tnef_decode(part.content, 0)) {
                std::optional<std::size_t> listed_at;
                // With nothing to unpack, the container itself is listed so that it does not
                // vanish. The index allows its removal later if its bodies get used.
                if (tnef->attachments.empty()) {
                    listed_at = out.attachments.size();
                    out.attachments.push_back(attachment_of(part, include_content));
                }
                for (auto& t : tnef->attachments) {
                    Attachment a;
                    a.name = t.name;
                    a.mime = t.mime ? *t.mime : mime_type_for_file_name(t.name);
                    a.content_id = t.content_id;
                    a.size = t.data.size();
                    if (wants_content(include_content, a))
                        a.content_base64 = base64_encode(std::span(t.data.data(), t.data.size()));
                    out.attachments.push_back(std::move(a));
                }
                // Later containers add their attachments, but their bodies are ignored even if the
                // first one had none.
                if (!tnef_first) tnef_first = TnefFirst{std::move(tnef->text), std::move(tnef->html), listed_at};
                continue;
            }
        }
        Attachment a = attachment_of(part, include_content);
        a.message = attached_message_from_part(part, 0);
        out.attachments.push_back(std::move(a));
    }

    if (tnef_first) {
        bool taken = false;
        // Text and HTML are filled in independently: a message with the text "Hi" and no HTML
        // keeps "Hi" and still takes the container's HTML.
        if (is_blank(out.body_text) && tnef_first->text) {
            out.body_text = tnef_first->text;
            if (text_as_html) out.body_html.reset();
            taken = true;
        }
        if ((!out.body_html || text_as_html) && tnef_first->html) {
            out.body_html = tnef_first->html;
            taken = true;
        }
        // The index is still right because the list has only been appended to since. With [a,
        // container, b] and index 1, [a, b] remains.
        if (taken && tnef_first->listed_at)
            out.attachments.erase(out.attachments.begin() + static_cast<std::ptrdiff_t>(*tnef_first->listed_at));
    }

    if (!members.empty()) {
        std::vector<DigestEntry> entries;
        entries.reserve(members.size());
        // Follows the members found among the parts, not the attachment list, so entries keep the
        // order in which the digests name them.
        for (std::size_t pos : members) entries.push_back(digest_entry(*m.parts[pos].message));
        out.body_text = render_digest(out.body_text, entries);
        // Blank HTML becomes absent, leaving the rendered digest as the one body.
        if (text_as_html || is_blank(out.body_html)) out.body_html.reset();
    }
    return out;
}

}  // namespace

}  // namespace velta::mail
