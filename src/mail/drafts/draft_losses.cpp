/*
 * Parses the raw draft once and tests the result for each kind of loss in turn, so a kind is
 * reported at most once and a plain-text draft to To recipients gives an empty list.
 */
#include "mail/drafts/draft_losses.h"

#include "mail/mime/parsed_message.h"

namespace velta::mail {

namespace {

bool has_address(const AddressList& list) {
    if (list.empty()) return false;
    for (const auto& m : list.front().members)
        if (m.address && !m.address->empty()) return true;
    return false;
}

bool any_html(const ParsedMessage& m, int depth = 0) {
    for (const auto& p : m.parts) {
        if (p.kind == BodyKind::Html) return true;
        // At depth 8 a message's own parts are still checked, but no message inside it is opened,
        // which bounds the recursion on deeply nested mail.
        if (p.kind == BodyKind::Message && p.message && depth < 8 && any_html(*p.message, depth + 1)) return true;
    }
    return false;
}

}  // namespace

std::vector<DraftLoss> draft_loss_kinds(std::string_view raw) {
    auto parsed = parse_message(raw);
    if (!parsed) return {DraftLoss::Unreadable};
    std::vector<DraftLoss> out;
    if (any_html(*parsed)) out.push_back(DraftLoss::Html);
    std::size_t text_parts = 0;
    for (const auto& p : parsed->parts)
        if (p.kind == BodyKind::Text) ++text_parts;
    // One text part is the body; a second counts as an attachment, so two text parts alone already
    // report this loss.
    if (!parsed->attachments.empty() || text_parts > 1) out.push_back(DraftLoss::Attachments);
    if (has_address(parsed->cc())) out.push_back(DraftLoss::Cc);
    if (has_address(parsed->address_header("Bcc"))) out.push_back(DraftLoss::Bcc);
    return out;
}

}  // namespace velta::mail
