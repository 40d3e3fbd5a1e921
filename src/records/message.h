#pragma once
// Records of received mail: addresses, the lines of message lists, and the
// header metadata kept with a cached mail (the meta_json column), which
// writes only what is present.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/mail_security.h"

namespace velta {

// One mailbox; `name` is the display name.
struct EmailAddress {
    std::optional<std::string> name;
    std::string addr;

    bool operator==(const EmailAddress&) const = default;
};

// The mailing-list headers of a mail.
struct ListInfo {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> post;
    std::optional<std::string> archive;

    bool operator==(const ListInfo&) const = default;
};

// Header metadata of a mail. A mail without any is stored as {}.
struct MailMeta {
    std::optional<AuthResults> auth;
    std::optional<EmailAddress> sender;
    std::vector<EmailAddress> reply_to;
    std::vector<EmailAddress> followup_to;
    std::vector<EmailAddress> mail_reply_to;
    std::optional<ListInfo> list;
    std::optional<std::string> priority;
    std::optional<std::int64_t> expires;
    std::optional<std::int32_t> tz_offset;  // minutes east of UTC
    std::optional<DomainDisplay> from_domain;
    bool answered = false;
    bool forwarded = false;
    std::optional<std::string> language;

    bool operator==(const MailMeta&) const = default;
};

// Flags carried in the enclosing summary's object, never nested.
struct MessageFlags {
    bool answered = false;
    bool forwarded = false;
    std::optional<std::string> priority;  // "high" or "low"
    std::optional<std::int64_t> expires;  // Unix seconds

    bool operator==(const MessageFlags&) const = default;
};

// One line of a message list.
struct EmailSummary {
    std::uint32_t uid = 0;
    std::string folder;
    std::optional<std::string> message_id;
    std::optional<std::string> from_name;
    std::optional<std::string> from_addr;
    std::optional<std::string> subject;
    std::optional<std::string> snippet;
    std::optional<std::int64_t> received_at;  // Unix seconds
    bool seen = false;
    bool flagged = false;
    bool has_attachments = false;
    std::optional<std::string> category;
    std::vector<std::string> labels;
    std::optional<std::string> kind;  // automatic mail: receipt, dsn, reaction, ...
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> thread_id;
    std::uint32_t thread_size = 0;
    MessageFlags flags;

    bool operator==(const EmailSummary&) const = default;
};

template <>
struct json::Record<MessageFlags> {
    static constexpr std::string_view name = "MessageFlags";
    static constexpr auto fields = std::tuple{
        json::defaulted("answered", &MessageFlags::answered).omit_if_absent(),
        json::defaulted("forwarded", &MessageFlags::forwarded).omit_if_absent(),
        json::defaulted("priority", &MessageFlags::priority).omit_if_absent(),
        json::defaulted("expires", &MessageFlags::expires).omit_if_absent(),
    };
};

template <>
struct json::Record<EmailSummary> {
    using S = EmailSummary;
    static constexpr std::string_view name = "EmailSummary";
    static constexpr auto fields = std::tuple{
        json::required("uid", &S::uid),
        json::required("folder", &S::folder),
        json::optional("messageId", &S::message_id),
        json::optional("fromName", &S::from_name),
        json::optional("fromAddr", &S::from_addr),
        json::optional("subject", &S::subject),
        json::optional("snippet", &S::snippet),
        json::optional("receivedAt", &S::received_at),
        json::required("seen", &S::seen),
        json::required("flagged", &S::flagged),
        json::required("hasAttachments", &S::has_attachments),
        json::defaulted("category", &S::category).omit_if_absent(),
        json::defaulted("labels", &S::labels).omit_if_absent(),
        json::defaulted("kind", &S::kind).omit_if_absent(),
        json::defaulted("inReplyTo", &S::in_reply_to).omit_if_absent(),
        json::defaulted("references", &S::references).omit_if_absent(),
        json::defaulted("threadId", &S::thread_id).omit_if_absent(),
        json::defaulted("threadSize", &S::thread_size).omit_if_absent(),
        json::flatten(&S::flags),
    };
};

template <>
struct json::Record<EmailAddress> {
    static constexpr std::string_view name = "EmailAddress";
    static constexpr auto fields = std::tuple{
        json::optional("name", &EmailAddress::name),
        json::required("addr", &EmailAddress::addr),
    };
};

template <>
struct json::Record<ListInfo> {
    static constexpr std::string_view name = "ListInfo";
    static constexpr auto fields = std::tuple{
        json::defaulted("id", &ListInfo::id).omit_if_absent(),
        json::defaulted("name", &ListInfo::name).omit_if_absent(),
        json::defaulted("post", &ListInfo::post).omit_if_absent(),
        json::defaulted("archive", &ListInfo::archive).omit_if_absent(),
    };
};

template <>
struct json::Record<MailMeta> {
    using M = MailMeta;
    static constexpr std::string_view name = "MailMeta";
    static constexpr auto fields = std::tuple{
        json::defaulted("auth", &M::auth).omit_if_absent(),
        json::defaulted("sender", &M::sender).omit_if_absent(),
        json::defaulted("replyTo", &M::reply_to).omit_if_absent(),
        json::defaulted("followupTo", &M::followup_to).omit_if_absent(),
        json::defaulted("mailReplyTo", &M::mail_reply_to).omit_if_absent(),
        json::defaulted("list", &M::list).omit_if_absent(),
        json::defaulted("priority", &M::priority).omit_if_absent(),
        json::defaulted("expires", &M::expires).omit_if_absent(),
        json::defaulted("tzOffset", &M::tz_offset).omit_if_absent(),
        json::defaulted("fromDomain", &M::from_domain).omit_if_absent(),
        json::defaulted("answered", &M::answered).omit_if_absent(),
        json::defaulted("forwarded", &M::forwarded).omit_if_absent(),
        json::defaulted("language", &M::language).omit_if_absent(),
    };
};

}  // namespace velta
