#pragma once
// Mail on its way out, signatures and reply drafts, with their JSON forms,
// and the outcomes that saving a draft and filing a sent copy report.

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

namespace velta {

// What became of a saved reply draft: "saved" on the device and in the
// server's Drafts folder; every other outcome on the device only.
enum class DraftSaveOutcome : std::uint8_t { Saved, Local, NoFolder, Incomplete, Failed, Protected };

// A kind of content that a draft written by another mail client holds and
// that reopening it here would lose.
enum class DraftLoss : std::uint8_t { Html, Attachments, Cc, Bcc, Unreadable };

// What became of the copy of a sent message.
enum class SentCopyOutcome : std::uint8_t { Saved, ProviderSaves, AlreadyPresent, NoSentFolder, Failed, Local };

// A file from the user's disk to attach.
struct NewAttachment {
    std::string name;
    std::string mime;
    std::string path;

    bool operator==(const NewAttachment&) const = default;
};

// The mail that the user sends.
struct NewEmail {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body_text;
    std::optional<std::string> body_html;
    std::vector<NewAttachment> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    bool request_read_receipt = false;
    bool request_delivery_notification = false;

    bool operator==(const NewEmail&) const = default;
};

// The message that a forward passes on.
struct ForwardSource {
    std::string account_id;
    std::string folder;
    std::uint32_t uid = 0;
    bool as_attachment = false;

    bool operator==(const ForwardSource&) const = default;
};

// A mail signature of one account.
struct Signature {
    std::string id;
    std::string account_id;
    std::string name;
    std::string body;
    bool is_default = false;
    std::int64_t created_at = 0;

    bool operator==(const Signature&) const = default;
};

// A reply being written, kept so that it can be reopened.
struct ReplyDraft {
    std::string key;
    std::string message_id;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::string body;
    std::int64_t updated_at = 0;
    bool local_only = false;
    std::optional<Scheme> encrypted;

    bool operator==(const ReplyDraft&) const = default;
};

template <>
struct json::Enum<DraftSaveOutcome> {
    using O = DraftSaveOutcome;
    static constexpr std::array variants = {
        json::variant("saved", O::Saved),           json::variant("local", O::Local),
        json::variant("noFolder", O::NoFolder),     json::variant("incomplete", O::Incomplete),
        json::variant("failed", O::Failed),         json::variant("protected", O::Protected),
    };
};

template <>
struct json::Enum<DraftLoss> {
    static constexpr std::array variants = {
        json::variant("html", DraftLoss::Html), json::variant("attachments", DraftLoss::Attachments),
        json::variant("cc", DraftLoss::Cc),     json::variant("bcc", DraftLoss::Bcc),
        json::variant("unreadable", DraftLoss::Unreadable),
    };
};

template <>
struct json::Enum<SentCopyOutcome> {
    using O = SentCopyOutcome;
    static constexpr std::array variants = {
        json::variant("saved", O::Saved),
        json::variant("providerSaves", O::ProviderSaves),
        json::variant("alreadyPresent", O::AlreadyPresent),
        json::variant("noSentFolder", O::NoSentFolder),
        json::variant("failed", O::Failed),
        json::variant("local", O::Local),
    };
};

template <>
struct json::Record<NewAttachment> {
    static constexpr std::string_view name = "NewAttachment";
    static constexpr auto fields = std::tuple{
        json::required("name", &NewAttachment::name),
        json::required("mime", &NewAttachment::mime),
        json::required("path", &NewAttachment::path),
    };
};

template <>
struct json::Record<NewEmail> {
    using E = NewEmail;
    static constexpr std::string_view name = "NewEmail";
    static constexpr auto fields = std::tuple{
        json::required("to", &E::to),
        json::required("cc", &E::cc),
        json::required("bcc", &E::bcc),
        json::required("subject", &E::subject),
        json::required("bodyText", &E::body_text),
        json::optional("bodyHtml", &E::body_html),
        json::required("attachments", &E::attachments),
        json::optional("inReplyTo", &E::in_reply_to),
        json::defaulted("references", &E::references),
        json::defaulted("requestReadReceipt", &E::request_read_receipt),
        json::defaulted("requestDeliveryNotification", &E::request_delivery_notification),
    };
};

template <>
struct json::Record<ForwardSource> {
    static constexpr std::string_view name = "ForwardSource";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &ForwardSource::account_id),
        json::required("folder", &ForwardSource::folder),
        json::required("uid", &ForwardSource::uid),
        json::defaulted("asAttachment", &ForwardSource::as_attachment),
    };
};

template <>
struct json::Record<Signature> {
    static constexpr std::string_view name = "Signature";
    static constexpr auto fields = std::tuple{
        json::required("id", &Signature::id),
        json::required("accountId", &Signature::account_id),
        json::required("name", &Signature::name),
        json::required("body", &Signature::body),
        json::required("isDefault", &Signature::is_default),
        json::required("createdAt", &Signature::created_at),
    };
};

// Stored in reply_drafts.data: localOnly only when true, encrypted only when set.
template <>
struct json::Record<ReplyDraft> {
    using D = ReplyDraft;
    static constexpr std::string_view name = "ReplyDraft";
    static constexpr auto fields = std::tuple{
        json::required("key", &D::key),
        json::required("messageId", &D::message_id),
        json::required("to", &D::to),
        json::defaulted("cc", &D::cc),
        json::required("subject", &D::subject),
        json::optional("inReplyTo", &D::in_reply_to),
        json::defaulted("references", &D::references),
        json::required("body", &D::body),
        json::defaulted("updatedAt", &D::updated_at),
        json::defaulted("localOnly", &D::local_only).omit_if_absent(),
        json::defaulted("encrypted", &D::encrypted).omit_if_absent(),
    };
};

}  // namespace velta
