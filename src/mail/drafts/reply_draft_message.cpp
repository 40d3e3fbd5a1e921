/*
 * Copies the draft's fields into a NewEmail, has the outgoing builder make the message under the
 * draft's own id, and returns its serialized text or the builder's error.
 */
#include "mail/drafts/reply_draft_message.h"

#include "mail/drafts/store_draft.h"
#include "mail/outgoing/message_id.h"
#include "mail/outgoing/outgoing_message.h"

namespace velta::mail {

Result<std::string> build_reply_draft(const Account& account, const ReplyDraft& draft,
                                      std::chrono::system_clock::time_point now) {
    // Checked first, with the same validator and error as imap_store_draft, so both accept the
    // same ids.
    auto id = validate_message_id(draft.message_id);
    if (!id) return invalid_draft_message_id();
    NewEmail email;
    email.to = draft.to;
    email.cc = draft.cc;
    email.subject = draft.subject;
    email.body_text = draft.body;
    email.in_reply_to = draft.in_reply_to;
    email.references = draft.references;
    VELTA_ASSIGN_OR_RETURN(auto built, build_outgoing_message(account, email, std::nullopt, {}, *id, now));
    return built.serialize();
}

}  // namespace velta::mail
