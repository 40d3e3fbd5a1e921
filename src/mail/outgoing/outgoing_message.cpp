#include "mail/outgoing/outgoing_message.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "mail/mime/flowed.h"
#include "mail/forward_send/attachment_parts.h"
#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/mailbox.h"
#include "mail/outgoing/message_id.h"
#include "mail/outgoing/mime_random.h"
#include "mail/outgoing/transfer_encoding.h"


namespace velta::mail {

namespace {

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
    return true;
}

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

AppError invalid_header(std::string_view name) {
    auto text = localized("en-tête {} invalide", "invalid header {}", "ungültiger Header {}");
    return AppError::invalid(fmt::format(fmt::runtime(text), name));
}

class HeaderList {
public:
    explicit HeaderList(BuiltMessage& m) : m_(m) {}
    // `wire` is the encoded value; `raw` what header() answers.
    void add(std::string name, std::string raw, const std::string& wire) {
        m_.header_lines.push_back(fold_header(name, wire));
        m_.headers.emplace_back(std::move(name), std::move(raw));
    }

private:
    BuiltMessage& m_;
};

MimePart text_part(std::string_view content_type, std::string_view text) {
    MimePart p;
    std::string body;
    TransferEncoding enc = encode_text_body(text, body);
    p.add_header("Content-Type", content_type);
    p.add_header("Content-Transfer-Encoding", transfer_encoding_name(enc));
    p.body = std::move(body);
    return p;
}

}  // namespace

std::optional<std::string> BuiltMessage::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

std::string BuiltMessage::serialize() const {
    std::string out;
    std::size_t n = body.size_hint();
    for (const auto& h : header_lines) n += h.size();
    out.reserve(n);
    for (const auto& h : header_lines) out += h;
    body.write(out);
    return out;
}

Result<BuiltMessage> build_outgoing_message(const Account& account, const NewEmail& email,
                                            const std::optional<OutgoingExtras>& extras,
                                            const std::vector<ForwardedAttachment>& forwarded,
                                            const std::string& message_id,
                                            std::chrono::system_clock::time_point now) {
    VELTA_ASSIGN_OR_RETURN(std::string sender, parse_address(account.email));

    std::optional<std::string> display;
    if (extras && extras->sender_name) {
        display = extras->sender_name;
    } else {
        display = account.display_name;
    }
    if (display && blank(*display)) display.reset();

    VELTA_ASSIGN_OR_RETURN(auto to, parse_mailbox_list(email.to));
    VELTA_ASSIGN_OR_RETURN(auto cc, parse_mailbox_list(email.cc));
    VELTA_ASSIGN_OR_RETURN(auto bcc, parse_mailbox_list(email.bcc));

    BuiltMessage m;
    HeaderList h(m);
    Mailbox from{display, sender};
    h.add("From", from.to_header(), from.to_header());
    h.add("Subject", email.subject, encode_unstructured("Subject", email.subject));
    // The id is written as given; a line break in it would open new header lines.
    if (has_control(message_id)) return invalid_header("Message-ID");
    h.add("Message-ID", message_id, message_id);

    if (extras) {
        if (extras->reply_to) {
            VELTA_ASSIGN_OR_RETURN(Mailbox reply_to, parse_mailbox(*extras->reply_to));
            h.add("Reply-To", reply_to.to_header(), reply_to.to_header());
        }
        for (const auto& [name, value] : extras->extra_headers) {
            if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos)
                return invalid_header(name);
            h.add(name, value, encode_unstructured(name, value));
        }
    }

    if (!to.empty()) h.add("To", mailbox_list_header(to), mailbox_list_header(to));
    if (!cc.empty()) h.add("Cc", mailbox_list_header(cc), mailbox_list_header(cc));

    // Only well-formed ids are written: the values come from received mail.
    if (email.in_reply_to) {
        if (auto irt = validate_message_id(*email.in_reply_to)) {
            std::vector<std::string> refs;
            for (const auto& r : email.references)
                if (auto id = validate_message_id(r)) refs.push_back(std::move(*id));
            bool present = false;
            for (const auto& r : refs) present = present || r == *irt;
            if (!present) refs.push_back(*irt);
            std::string joined = fmt::format("{}", fmt::join(refs, " "));
            h.add("In-Reply-To", *irt, *irt);
            h.add("References", joined, joined);
        }
    }

    if (email.request_read_receipt) {
        std::string dnt = "<" + sender + ">";
        h.add("Disposition-Notification-To", dnt, dnt);
    }

    MimePart text = text_part("text/plain; charset=utf-8; format=flowed", flowed_encode(email.body_text));
    MimePart container;
    if (email.body_html) {
        container = make_multipart("alternative");
        container.parts.push_back(std::move(text));
        container.parts.push_back(text_part("text/html; charset=utf-8", *email.body_html));
    } else {
        container = make_multipart("mixed");
        container.parts.push_back(std::move(text));
    }
    MimePart outer = make_multipart("mixed");
    outer.parts.push_back(std::move(container));
    for (const auto& a : email.attachments) {
        VELTA_ASSIGN_OR_RETURN(MimePart part, attachment_part(a));
        outer.parts.push_back(std::move(part));
    }
    for (const auto& f : forwarded) outer.parts.push_back(forwarded_part(f));

    h.add("MIME-Version", "1.0", "1.0");
    std::string date = rfc5322_date(now);
    h.add("Date", date, date);
    m.body = std::move(outer);

    m.envelope.sender = sender;
    for (const auto* list : {&to, &cc, &bcc})
        for (const auto& b : *list) m.envelope.recipients.push_back(b.address);
    if (m.envelope.recipients.empty()) return AppError::smtp("missing destination address, invalid envelope");
    return m;
}

Result<BuiltMessage> build_outgoing_message_with_id(const Account& account, const NewEmail& email,
                                                    const std::optional<OutgoingExtras>& extras,
                                                    const std::vector<ForwardedAttachment>& forwarded) {
    return build_outgoing_message(account, email, extras, forwarded, make_message_id(account.email));
}

Result<OutgoingMessage> build_outgoing_message_and_id(const Account& account, const NewEmail& email,
                                                      const std::vector<ForwardedAttachment>& forwarded) {
    VELTA_ASSIGN_OR_RETURN(BuiltMessage m, build_outgoing_message_with_id(account, email, std::nullopt, forwarded));
    OutgoingMessage out;
    out.message_id = m.header("Message-ID").value_or("");
    out.envelope = m.envelope;
    out.raw = m.serialize();
    return out;
}

}  // namespace velta::mail
