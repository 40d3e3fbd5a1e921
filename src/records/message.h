/*
 * Value types that carry a mail from list line to opened view, each paired with a json::Record
 * that fixes its JSON keys and how missing members are handled. EmailSummary is the light form,
 * without bodies or attachment contents. EmailDetail is the full form, whose attachments can hold
 * whole mails nested through AttachedMessage and Attachment. MailMeta sits as an object inside the
 * detail, while MessageFlags is merged into the summary's own object. A member added to a type
 * must also be listed in its record, or it never reaches the JSON.
 */
#pragma once
// Records of received mail: addresses, attachments (with the mails they
// enclose), the lines of message lists, the full message of the message
// view, the header metadata kept with a cached mail (the meta_json column,
// which writes only what is present), and the headers of unread mail that is
// not in the cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/calendar.h"
#include "records/mail_security.h"

namespace velta {

// One mailbox; `name` is the display name.
struct EmailAddress {
    std::optional<std::string> name;
    std::string addr;

    // An exact comparison: addresses that differ only in letter case are unequal, and a missing
    // name is not equal to an empty one.
    bool operator==(const EmailAddress&) const = default;
};

// The mailing-list headers of a mail.
struct ListInfo {
    // Each header is optional on its own, so a mail with just an id gives an object with the
    // single key "id".
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> post;
    std::optional<std::string> archive;

    bool operator==(const ListInfo&) const = default;
};

// Header metadata of a mail. A mail without any is stored as {}.
struct MailMeta {
    std::optional<AuthResults> auth;
    // A single mailbox, unlike the reply lists below, which can each name several.
    std::optional<EmailAddress> sender;
    // The three reply lists are kept apart rather than merged. An empty one stands for a missing
    // header, since no separate "absent" state exists for them.
    std::vector<EmailAddress> reply_to;
    std::vector<EmailAddress> followup_to;
    std::vector<EmailAddress> mail_reply_to;
    std::optional<ListInfo> list;
    std::optional<std::string> priority;
    std::optional<std::int64_t> expires;
    // Signed, because zones west of UTC are negative: UTC+05:30 is 330 and UTC-5 is -300. Empty
    // means unknown, which differs from 0, a mail written at UTC.
    std::optional<std::int32_t> tz_offset;  // minutes east of UTC
    std::optional<DomainDisplay> from_domain;
    // A plain bool has no "unknown" state; false counts as absent and leaves the key out, which is
    // what lets an empty record become {}.
    bool answered = false;
    bool forwarded = false;
    std::optional<std::string> language;

    bool operator==(const MailMeta&) const = default;
};

// The two records contain each other. A std::vector member may be declared with an incomplete
// element type but std::optional may not, so AttachedMessage has to be defined first and
// Attachment second.
struct Attachment;

// A mail enclosed as an attachment; its own attachments may enclose more.
struct AttachedMessage {
    std::optional<EmailAddress> from;
    std::vector<EmailAddress> to;
    std::vector<EmailAddress> cc;
    std::optional<std::string> subject;
    std::optional<std::int64_t> date;  // Unix seconds
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    // The recursion goes through this vector, so each level lives on the heap and the record has a
    // finite size. It ends at a mail with no attachments, or with none that encloses a mail.
    std::vector<Attachment> attachments;

    // Only declared here, because comparing the attachments needs the complete Attachment type,
    // which follows.
    bool operator==(const AttachedMessage&) const;
};

// One attachment of a received mail.
struct Attachment {
    std::string name;
    std::string mime;
    // Present even when content_base64 is empty, so an attachment can be listed with its size
    // without carrying its content.
    std::uint64_t size = 0;  // bytes
    // The identifier by which an HTML body can refer to this part in a cid: URL.
    std::optional<std::string> content_id;
    std::optional<std::string> content_base64;
    // Set when the attachment is itself a mail. It is held by value, so copying an attachment
    // copies the whole tree of mails below it.
    std::optional<AttachedMessage> message;

    // Comparing `message` calls AttachedMessage's operator, which compares its attachments with
    // this one again, one level deeper each time.
    bool operator==(const Attachment&) const = default;
};

// Written out: clang 14 crashes on a defaulted comparison through the
// recursion of the two records.
inline bool AttachedMessage::operator==(const AttachedMessage& o) const {
    // Each member is named by hand, so a new member of AttachedMessage must be added here too;
    // otherwise two mails that differ only in it compare equal. The attachments come last, so the
    // deep comparison runs only when all the cheaper members already match.
    return from == o.from && to == o.to && cc == o.cc && subject == o.subject && date == o.date &&
           body_text == o.body_text && body_html == o.body_html && attachments == o.attachments;
}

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
    // The sender is kept as two separate texts here, not as an EmailAddress, so the address may be
    // missing as well as the name.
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
    // Nested in C++ only; the record below spreads these members among the summary's own keys.
    MessageFlags flags;

    bool operator==(const EmailSummary&) const = default;
};

// The emoji reaction that a reaction mail carries.
struct MailReaction {
    // A list, since one reaction mail can carry more than one emoji. Their order counts in the
    // comparison.
    std::vector<std::string> emoji;
    std::optional<std::string> target;  // the Message-ID reacted to

    bool operator==(const MailReaction&) const = default;
};

// The full message as the message view shows it.
struct EmailDetail {
    std::uint32_t uid = 0;
    std::string folder;
    std::optional<std::string> message_id;
    std::vector<std::string> references;
    std::optional<EmailAddress> from;
    std::vector<EmailAddress> to;
    std::vector<EmailAddress> cc;
    std::optional<std::string> subject;
    std::optional<std::int64_t> date;  // Unix seconds
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<Attachment> attachments;
    bool seen = false;
    bool flagged = false;
    std::optional<std::string> receipt_to;  // who asked for a read receipt
    bool mdn_sent = false;                  // whether that receipt was sent
    std::optional<CalendarInvite> calendar;
    std::optional<MailReaction> reaction;
    // Not optional: a mail without any header metadata has a default MailMeta here, so callers can
    // read it without a presence check.
    MailMeta meta;
    std::optional<MailSecurity> security;

    bool operator==(const EmailDetail&) const = default;
};

// The headers of an unread mail seen on the server but not cached. Kept in
// the settings with snake_case keys.
struct Uncached {
    // There is no folder member, unlike in EmailSummary and EmailDetail, so the folder this uid
    // belongs to has to be known from the context.
    std::uint32_t uid = 0;
    bool hidden = false;  // a read receipt or an automatic reply
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;

    bool operator==(const Uncached&) const = default;
};

// The three lists are not marked omit_if_absent, so an empty one keeps its key, while the lists of
// MailMeta drop theirs.
template <>
struct json::Record<AttachedMessage> {
    using M = AttachedMessage;
    static constexpr std::string_view name = "AttachedMessage";
    static constexpr auto fields = std::tuple{
        json::optional("from", &M::from),
        json::defaulted("to", &M::to),
        json::defaulted("cc", &M::cc),
        json::optional("subject", &M::subject),
        json::optional("date", &M::date),
        json::optional("bodyText", &M::body_text),
        json::optional("bodyHtml", &M::body_html),
        json::defaulted("attachments", &M::attachments),
    };
};

// An ordinary attachment has no "message" key at all, whereas a missing content id or content is
// written as null.
template <>
struct json::Record<Attachment> {
    using A = Attachment;
    static constexpr std::string_view name = "Attachment";
    static constexpr auto fields = std::tuple{
        json::required("name", &A::name),
        json::required("mime", &A::mime),
        json::required("size", &A::size),
        json::optional("contentId", &A::content_id),
        json::optional("contentBase64", &A::content_base64),
        json::defaulted("message", &A::message).omit_if_absent(),
    };
};

// The target may be null, so a reader cannot rely on finding the mail that was reacted to.
template <>
struct json::Record<MailReaction> {
    static constexpr std::string_view name = "MailReaction";
    static constexpr auto fields = std::tuple{
        json::required("emoji", &MailReaction::emoji),
        json::optional("target", &MailReaction::target),
    };
};

// Absent values take two forms here: "calendar" and "reaction" vanish from the object, while the
// others, such as "security", stay as null. "meta" is present even when it is {}.
template <>
struct json::Record<EmailDetail> {
    using D = EmailDetail;
    static constexpr std::string_view name = "EmailDetail";
    static constexpr auto fields = std::tuple{
        json::required("uid", &D::uid),
        json::required("folder", &D::folder),
        json::optional("messageId", &D::message_id),
        json::required("references", &D::references),
        json::optional("from", &D::from),
        json::required("to", &D::to),
        json::required("cc", &D::cc),
        json::optional("subject", &D::subject),
        json::optional("date", &D::date),
        json::optional("bodyText", &D::body_text),
        json::optional("bodyHtml", &D::body_html),
        json::required("attachments", &D::attachments),
        json::required("seen", &D::seen),
        json::required("flagged", &D::flagged),
        json::optional("receiptTo", &D::receipt_to),
        json::required("mdnSent", &D::mdn_sent),
        json::defaulted("calendar", &D::calendar).omit_if_absent(),
        json::defaulted("reaction", &D::reaction).omit_if_absent(),
        json::required("meta", &D::meta),
        json::optional("security", &D::security),
    };
};

// These keys are stored, so renaming one leaves entries already in the settings without a match.
// They follow the C++ member names, not the camelCase of the other records.
template <>
struct json::Record<Uncached> {
    static constexpr std::string_view name = "Uncached";
    static constexpr auto fields = std::tuple{
        json::required("uid", &Uncached::uid),
        json::required("hidden", &Uncached::hidden),
        json::optional("message_id", &Uncached::message_id),
        json::optional("in_reply_to", &Uncached::in_reply_to),
        json::defaulted("references", &Uncached::references),
    };
};

// These keys land in the summary's object, so none of them may equal a key of EmailSummary.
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

// Through flatten, an answered mail gets "answered":true beside "uid" and "folder", with no
// "flags" object around it. The optional extras before it are left out when absent, which keeps
// long lists of plain mails short.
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

// An address without a display name still has its "name" key, with null as the value.
template <>
struct json::Record<EmailAddress> {
    static constexpr std::string_view name = "EmailAddress";
    static constexpr auto fields = std::tuple{
        json::optional("name", &EmailAddress::name),
        json::required("addr", &EmailAddress::addr),
    };
};

// Every key can be left out, so a ListInfo that is present but has no member set is written as {}.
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

// Stored in the cache, so a renamed key no longer matches rows already written. Every member is
// omitted when absent: an answered mail with only an offset of 120 besides gives
// {"tzOffset":120,"answered":true}, in the order of this list.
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
