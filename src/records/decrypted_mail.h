#pragma once
// The content obtained by decrypting an S/MIME or OpenPGP message, and the
// answer of the S/MIME decryption: the mail, or why there is none.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"
#include "records/mail_security.h"
#include "records/message.h"

namespace velta {

struct DecryptedMail {
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<Attachment> attachments;
    std::optional<SignatureCheck> signature;  // a signature inside the decrypted content
    bool integrity = false;                   // the content passed its integrity check

    bool operator==(const DecryptedMail&) const = default;
};

// Why an S/MIME decryption gave no content.
enum class SmimeDecryptError : std::uint8_t { NoCertificate, NotRecipient, Unsupported, Failed, Malformed };

struct SmimeDecryptResult {
    std::optional<DecryptedMail> mail;
    std::optional<SmimeDecryptError> error;
    std::optional<std::string> detail;

    bool operator==(const SmimeDecryptResult&) const = default;
};

template <>
struct json::Record<DecryptedMail> {
    static constexpr std::string_view name = "DecryptedMail";
    static constexpr auto fields = std::tuple{
        json::optional("bodyText", &DecryptedMail::body_text),
        json::optional("bodyHtml", &DecryptedMail::body_html),
        json::required("attachments", &DecryptedMail::attachments),
        json::optional("signature", &DecryptedMail::signature),
        json::required("integrity", &DecryptedMail::integrity),
    };
};

template <>
struct json::Enum<SmimeDecryptError> {
    using E = SmimeDecryptError;
    static constexpr std::array variants = {
        json::variant("noCertificate", E::NoCertificate), json::variant("notRecipient", E::NotRecipient),
        json::variant("unsupported", E::Unsupported),     json::variant("failed", E::Failed),
        json::variant("malformed", E::Malformed),
    };
};

template <>
struct json::Record<SmimeDecryptResult> {
    static constexpr std::string_view name = "SmimeDecryptResult";
    static constexpr auto fields = std::tuple{
        json::optional("mail", &SmimeDecryptResult::mail),
        json::optional("error", &SmimeDecryptResult::error),
        json::optional("detail", &SmimeDecryptResult::detail),
    };
};

}  // namespace velta
