/*
 * Builds an EmailDetail from raw message bytes for the reader and for the cache. Both entry points
 * parse the message, run the security analysis with the sender taken from the From field, and pass
 * the two results to build_detail. That function reads the headers from the outer message, then
 * takes bodies and attachments from the signed inner content if there is some, otherwise from the
 * outer message. Because taking the contents moves data out of the parsed message, the order of
 * its steps matters.
 */
#include "mail/detail/message_detail.h"

#include "mail/outgoing/reactions_mail.h"

#include "mail/calendar/message_invites.h"

#include "core/ascii_case.h"
#include "core/message_id.h"
#include "core/ui_language.h"
#include "mail/detail/security_analysis.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/mail_meta.h"
#include "mail/mime/message_content.h"
#include "text/utf8_lossy.h"
#include "mail/security/encryption_detection.h"
#include "message/svg_raster.h"

namespace velta::mail {

namespace {

// Views the characters as bytes without copying, so the result must not outlive the text.
ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

AppError parse_failed() { return AppError::parse(std::string(localized("parse échoué", "parse failed", "Analyse fehlgeschlagen"))); }

// When a field is repeated the last one wins. The pointer refers into the message's headers and is
// null when no name matches.
const HeaderField* last_field(const ParsedMessage& m, std::string_view name) {
    const HeaderField* found = nullptr;
    for (const auto& h : m.headers)
        if (ascii_iequals(h.name, name)) found = &h;
    return found;
}

std::optional<std::string> last_subject(const ParsedMessage& m) {
    const HeaderField* h = last_field(m, "Subject");
    if (!h) return std::nullopt;
    // Only the line breaks of a folded subject are removed; the blank that starts the next line
    // stays, so "Hello\r\n World" becomes "Hello World" before encoded words are decoded.
    std::string unfolded;
    for (char c : h->raw_value)
        if (c != '\r' && c != '\n') unfolded.push_back(c);
    return decode_header_text(unfolded);
}

// If the last Date field does not parse, the result is empty; an earlier Date is not tried.
std::optional<std::int64_t> last_date(const ParsedMessage& m) {
    const HeaderField* h = last_field(m, "Date");
    if (!h) return std::nullopt;
    if (auto d = parse_rfc5322_date(utf8_lossy(h->raw_value))) return d->unix_seconds;
    return std::nullopt;
}

// As the mail carried it, which is what a folder listing's envelope gives:
// the cache keeps one form of a mail's Message-ID whichever path wrote it.
std::optional<std::string> carried_message_id(const ParsedMessage& m) {
    // Without a parsed ID there is no result. Otherwise the raw header text is preferred, but only
    // if it normalizes to something non-empty; failing that, the bare ID is put back in angle
    // brackets.
    auto bare = m.message_id();
    if (!bare) return std::nullopt;
    auto carried = raw_header_text(m.headers, "Message-ID");
    if (carried && !velta::normalize_message_id(*carried).empty()) return carried;
    return "<" + *bare + ">";
}

std::optional<EmailAddress> first_from(const ParsedMessage& m) {
    // The first From field: the one DMARC judged (a second one only marks
    // the sender domain suspicious, in the meta).
    for (const auto& entry : m.from())
        if (!entry.members.empty()) return email_address_from_parsed(entry.members.front());
    return std::nullopt;
}

// Members of address groups are listed in order like single addresses; group names are dropped and
// an empty group adds nothing.
std::vector<EmailAddress> flattened(const AddressList& list) {
    std::vector<EmailAddress> out;
    for (const auto& entry : list)
        for (const auto& member : entry.members) out.push_back(email_address_from_parsed(member));
    return out;
}

std::optional<MailSecurity> complete_security(std::optional<MailSecurity> security, const ParsedMessage& content,
                                              const std::optional<std::string>& text_body) {
    // The type strings are all built before the first view is made, because the views point into
    // them and a growing vector could move short strings.
    std::vector<std::string> types;
    std::vector<AttachmentView> views;
    types.reserve(content.attachments.size());
    for (std::size_t index : content.attachments) {
        if (index >= content.parts.size()) continue;
        const MessagePart& p = content.parts[index];
        types.push_back(p.content_type ? p.content_type->type + "/" + p.content_type->subtype.value_or("")
                                       : std::string());
    }
    std::size_t t = 0;
    for (std::size_t index : content.attachments) {
        // This must skip the same indexes as the first loop, or t would pair an attachment with
        // another one's type.
        if (index >= content.parts.size()) continue;
        const MessagePart& p = content.parts[index];
        AttachmentView v;
        if (p.content_type) v.content_type = std::string_view(types[t]);
        v.contents = bytes_of(p.content);
        views.push_back(v);
        ++t;
    }
    std::optional<std::string_view> text;
    // The view refers to the caller's string, so the body may be moved away only after this
    // function returns.
    if (text_body) text = *text_body;
    return security_detect_encryption(std::move(security), views, text);
}

// The steps shared by the reader and the cache: `analysis` already made for
// `outer`, `include_content` choosing which attachments keep their bytes.
// The bodies are moved out of `outer` (or the signed content): everything
// else that reads its parts comes first.
EmailDetail build_detail(ParsedMessage& outer, SecurityAnalysis analysis, bool include_content,
                         std::uint32_t uid, const std::string& folder, bool seen, bool flagged) {
    EmailDetail d;
    d.from = first_from(outer);
    d.to = flattened(outer.to());
    d.cc = flattened(outer.cc());
    d.subject = last_subject(outer);
    d.date = last_date(outer);
    d.folder = folder;
    d.message_id = carried_message_id(outer);
    d.references = message_references(outer);
    d.receipt_to = read_receipt_address(outer);
    d.calendar = calendar_invites_of_message(outer);
    d.reaction = reaction_emoji_from_body(outer);
    d.meta = extract_mail_meta(outer);

    std::optional<ParsedMessage> inner;
    if (analysis.inner) {
        const std::string_view bytes(reinterpret_cast<const char*>(analysis.inner->data()), analysis.inner->size());
        // If the signed content does not parse, inner stays empty and the bodies come from the
        // outer message.
        inner = parse_message(bytes);
    }
    ParsedMessage& content = inner ? *inner : outer;
    MessageContents contents = take_message_contents(content, include_content);
    // contents.body_text is read here, so this call has to precede the move on the next line.
    d.security = complete_security(std::move(analysis.security), content, contents.body_text);
    d.body_text = std::move(contents.body_text);
    d.body_html = std::move(contents.body_html);
    d.attachments = std::move(contents.attachments);
    rasterize_svg_parts(d.attachments);

    // These are set after extract_mail_meta, so whatever it put there does not reach the result.
    d.meta.answered = false;
    d.meta.forwarded = false;
    d.uid = uid;
    d.seen = seen;
    d.flagged = flagged;
    d.mdn_sent = false;
    return d;
}

// The address the signatures are checked against is thus the same one the detail shows as From.
std::optional<std::string> sender_of(const ParsedMessage& m) {
    if (auto from = first_from(m)) return from->addr;
    return std::nullopt;
}

}  // namespace

Result<EmailDetail> message_detail_from_raw(const DetailEnv& env, std::uint32_t uid, const std::string& folder,
                                            std::string_view raw, bool seen, bool flagged) {
    // Parsing comes first, so unparsable bytes return before the security analysis, which may run
    // gpg.
    auto outer = parse_message(raw);
    if (!outer) return parse_failed();
    SecurityAnalysis analysis = analyze_message_security(env, bytes_of(raw), sender_of(*outer));
    return build_detail(*outer, std::move(analysis), true, uid, folder, seen, flagged);
}

std::optional<EmailDetail> cache_detail_from_raw(const DetailEnv& env, std::uint32_t uid, const std::string& folder,
                                                 std::string_view raw, bool seen, bool flagged) {
    auto outer = parse_message(raw);
    if (!outer) return std::nullopt;
    SecurityAnalysis analysis = analyze_message_security(env, bytes_of(raw), sender_of(*outer));
    if (analysis.inner) {
        // Opaque-signed S/MIME: built again from the raw bytes, every
        // attachment with its content.
        auto full = message_detail_from_raw(env, uid, folder, raw, seen, flagged);
        // The second build parses and analyses the bytes again; its error is reduced to an empty
        // result, as for a failed parse above.
        if (!full) return std::nullopt;
        return std::move(*full);
    }
    return build_detail(*outer, std::move(analysis), false, uid, folder, seen, flagged);
}

std::optional<std::string> read_receipt_address(const ParsedMessage& message) {
    // A field that is not valid UTF-8 is treated as absent.
    auto last_text = [&](std::string_view name) -> std::optional<std::string> {
        const HeaderField* h = last_field(message, name);
        if (!h || !is_valid_utf8_text(h->raw_value)) return std::nullopt;
        return h->raw_value;
    };
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        return s;
    };
    // A missing, blank or "no" value lets the receipt go on, in any letter case; a value such as
    // "auto-replied" ends it here.
    if (auto submitted = last_text("Auto-Submitted")) {
        const std::string_view v = trim(*submitted);
        if (!v.empty() && !ascii_iequals(v, "no")) return std::nullopt;
    }
    auto dnt = last_text("Disposition-Notification-To");
    if (!dnt) return std::nullopt;
    std::string_view v = trim(*dnt);
    // The last pair of brackets is used: in "Name <a@b>" lt is 5 and gt is 9, so the three
    // characters from 6 on are kept. Without a usable pair, the text up to the first comma is
    // kept, or all of it when there is no comma.
    const std::size_t lt = v.rfind('<'), gt = v.rfind('>');
    std::string_view kept;
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt)
        kept = v.substr(lt + 1, gt - lt - 1);
    else
        kept = v.substr(0, v.find(','));
    kept = trim(kept);
    // What remains must contain an "@" and no inner whitespace, otherwise no receipt address is
    // given.
    if (kept.find('@') == std::string_view::npos) return std::nullopt;
    for (char c : kept)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') return std::nullopt;
    return std::string(kept);
}

std::vector<std::string> message_references(const ParsedMessage& message) { return message.references(); }

}  // namespace velta::mail
