/*
 * Turns the raw bytes of a message into an `MdnReport`. The notification part is found first, its
 * text is unfolded and split into lines, and the lines become a map of lower-case field names. The
 * message id, reader, disposition and time are then picked from that map, with the message's own
 * headers or a default standing in for missing fields.
 */
#include "mail/receipts/mdn_report.h"

#include <map>

#include "core/message_id.h"
#include "mail/mime/parsed_message.h"
#include "mail/receipts/report_text.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

// Takes the first matching part. Parts parsed as nested messages, multiparts or HTML are passed
// over before their content type is looked at.
const MessagePart* notification_part(const ParsedMessage& m) {
    for (const auto& p : m.parts) {
        if (p.kind == BodyKind::Message || p.kind == BodyKind::Multipart || p.kind == BodyKind::Html) continue;
        if (p.content_type && p.content_type->is("message", "disposition-notification")) return &p;
    }
    return nullptr;
}

std::optional<std::string> first_from_address(const ParsedMessage& m) {
    for (const auto& entry : m.from())
        for (const auto& box : entry.members)
            if (box.address && !box.address->empty()) return box.address;
    return std::nullopt;
}

}  // namespace

std::string mdn_disposition_type(std::string_view value) {
    const std::size_t semi = value.rfind(';');
    std::string_view v = semi == std::string_view::npos ? value : value.substr(semi + 1);
    // The cut at '/' must follow the cut at ';'. "manual-action/MDN-sent-manually;
    // displayed/error" first becomes " displayed/error", then " displayed"; in the other order the
    // result would be "manual-action".
    v = v.substr(0, v.find('/'));
    return ascii_lower(trim_unicode_space(v));
}

std::optional<MdnReport> parse_mdn_report(std::string_view raw, const Clock& clock) {
    auto m = parse_message(raw);
    if (!m) return std::nullopt;
    const MessagePart* part = notification_part(*m);
    if (!part) return std::nullopt;
    const std::string text = unfold_report_text(part_text(part->content));
    std::map<std::string, std::string> fields;  // a later field of the same name wins
    for (std::string_view line : report_lines(text)) {
        // Only the first colon splits, so a value may hold more of them.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        fields[ascii_lower(trim_unicode_space(line.substr(0, colon)))] =
            std::string(trim_unicode_space(line.substr(colon + 1)));
    }
    auto field = [&](const char* name) -> const std::string* {
        auto it = fields.find(name);
        return it == fields.end() ? nullptr : &it->second;
    };

    std::string id;
    // The report's own field wins if it normalizes to something. Otherwise the first In-Reply-To
    // id is used, then the last References id, which by convention is the direct parent.
    if (const auto* f = field("original-message-id"); f && !velta::normalize_message_id(*f).empty()) id = *f;
    else if (auto irt = m->in_reply_to(); !irt.empty()) id = irt.front();
    else if (auto refs = m->references(); !refs.empty()) id = refs.back();
    id = velta::normalize_message_id(id);
    if (id.empty()) return std::nullopt;

    std::string recipient;
    if (const auto* f = field("final-recipient")) recipient = after_last_semicolon(*f);
    else if (const auto* o = field("original-recipient")) recipient = after_last_semicolon(*o);
    else if (auto from = first_from_address(*m)) recipient = *from;
    else return std::nullopt;
    // "rfc822;X@Y" has lost its type prefix by now and becomes "x@y", the form used to look up the
    // request.
    recipient = unicode_lower(recipient);

    const auto* disposition = field("disposition");
    MdnReport out;
    out.message_id = std::move(id);
    out.recipient = std::move(recipient);
    // A report without a Disposition field counts as displayed.
    out.disposition = mdn_disposition_type(disposition ? std::string_view(*disposition) : "displayed");
    if (auto date = m->date()) out.at = date->unix_seconds;
    else out.at = clock.unix_seconds();
    return out;
}

}  // namespace velta::mail
