#pragma once
// An outgoing message record of an account turned into a complete MIME
// message: headers in a fixed order, our own Message-ID, a flowed text body
// with an optional HTML alternative, attachments, forwarded material and the
// SMTP envelope. Bcc recipients go into the envelope only.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "mail/forward_send/forwarded_attachment.h"
#include "mail/outgoing/mime_part.h"
#include "mail/smtp/envelope.h"
#include "records/account.h"
#include "records/outgoing.h"

namespace velta::mail {

// What the list sender adds to a message.
struct OutgoingExtras {
    std::vector<std::pair<std::string, std::string>> extra_headers;  // fixed names of the caller
    std::optional<std::string> sender_name;  // replaces the account's display name
    std::optional<std::string> reply_to;     // a mailbox
};

// The built message before serialisation.
struct BuiltMessage {
    std::vector<std::pair<std::string, std::string>> headers;  // top-level, in order, raw values
    std::vector<std::string> header_lines;                     // the same, encoded and folded
    MimePart body;                                             // the outer multipart/mixed
    SmtpEnvelope envelope;

    // The raw value of a top-level header, or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::string serialize() const;
};

// A message ready for submission.
struct OutgoingMessage {
    SmtpEnvelope envelope;
    std::string message_id;  // with angle brackets
    std::string raw;         // CRLF line ends, no Bcc header
};

Result<BuiltMessage> build_outgoing_message(const Account& account, const NewEmail& email,
                                            const std::optional<OutgoingExtras>& extras,
                                            const std::vector<ForwardedAttachment>& forwarded,
                                            const std::string& message_id,
                                            std::chrono::system_clock::time_point now =
                                                std::chrono::system_clock::now());

Result<BuiltMessage> build_outgoing_message_with_id(const Account& account, const NewEmail& email,
                                                    const std::optional<OutgoingExtras>& extras,
                                                    const std::vector<ForwardedAttachment>& forwarded);

Result<OutgoingMessage> build_outgoing_message_and_id(const Account& account, const NewEmail& email,
                                                      const std::vector<ForwardedAttachment>& forwarded);

}  // namespace velta::mail
