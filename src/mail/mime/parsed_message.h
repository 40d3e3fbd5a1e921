#pragma once
// A raw message parsed by GMime, reduced to what the content code reads:
// parts in order with one of six body kinds, the text-body, HTML-body and
// attachment lists, decoded Content-Type / Content-Disposition parameters,
// header fields in order with their raw values, and parsed addresses and
// dates read from the first field of each name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

enum class BodyKind : std::uint8_t { Text, Html, Binary, InlineBinary, Message, Multipart };

struct MimeType {
    std::string type;                    // lower case
    std::optional<std::string> subtype;  // lower case; none when the header had no "/"
    std::vector<std::pair<std::string, std::string>> params;  // names lower case, values decoded

    const std::string* param(std::string_view name) const;  // ASCII-case-insensitive
    bool is(std::string_view t, std::string_view sub) const;
};

struct HeaderField {
    std::string name;
    std::string raw_value;  // as in the message, folds included, leading space dropped
};

struct ParsedAddress {
    std::optional<std::string> name;
    std::optional<std::string> address;
};

// One entry of an address header: a mailbox, or a named group of them.
struct AddressEntry {
    bool is_group = false;
    std::optional<std::string> group_name;
    std::vector<ParsedAddress> members;  // one for a mailbox
};
using AddressList = std::vector<AddressEntry>;

struct ParsedDate {
    std::int64_t unix_seconds = 0;
    std::int32_t offset_minutes = 0;  // east of UTC
    bool unknown_zone = false;        // written "-0000"
};

struct ParsedMessage;

struct MessagePart {
    BodyKind kind = BodyKind::Binary;
    std::optional<MimeType> content_type;  // none without a Content-Type header
    std::optional<MimeType> disposition;   // "type" holds the disposition word
    std::optional<std::string> content_id; // raw header text
    std::vector<HeaderField> headers;
    // Text and HTML: UTF-8 text. Binary kinds: transfer-decoded bytes.
    // Message: the enclosed message's bytes. Multipart: empty.
    std::string content;
    std::shared_ptr<const ParsedMessage> message;  // kind Message
    std::vector<std::size_t> children;              // kind Multipart
};

struct ParsedMessage {
    std::vector<MessagePart> parts;  // parts[0] is the root
    std::vector<std::size_t> text_body;
    std::vector<std::size_t> html_body;
    std::vector<std::size_t> attachments;
    std::vector<HeaderField> headers;  // the message's own header fields

    AddressList from() const;
    AddressList to() const;
    AddressList cc() const;
    AddressList address_header(std::string_view name) const;  // first field of that name
    std::optional<std::string> subject() const;                // decoded, unfolded
    std::optional<ParsedDate> date() const;
    std::optional<std::string> message_id() const;              // without brackets
    std::vector<std::string> references() const;                // without brackets
    std::vector<std::string> in_reply_to() const;

    // The first text body (an HTML part rendered as plain text), and the first
    // HTML body (whatever part stands first in that list).
    std::optional<std::string> body_text() const;
    std::optional<std::string> body_html() const;
};

// None only for input GMime cannot read as a message at all.
std::optional<ParsedMessage> parse_message(std::string_view raw);

// Header helpers on a field list.
// The first field of that name whose raw value is valid UTF-8, unfolded: each
// line piece trimmed, empty pieces dropped, joined with single spaces.
std::optional<std::string> raw_header_text(const std::vector<HeaderField>& headers, std::string_view name);
inline std::optional<std::string> first_header_text(const ParsedMessage& m, std::string_view name) {
    return raw_header_text(m.headers, name);
}
std::size_t header_count(const std::vector<HeaderField>& headers, std::string_view name);

AddressList parse_address_list(std::string_view value);
std::optional<ParsedDate> parse_rfc5322_date(std::string_view value);

}  // namespace velta::mail
