#pragma once
// What an IMAP server says, as the parser hands it over: one response per
// value, tagged, untagged or a continuation request.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velta::imap {

enum class Status { Ok, No, Bad, PreAuth, Bye };
std::string_view status_name(Status s);  // "OK", "NO", ...

// A bracketed response code: [NAME args]. Numbers and lists are read for the
// codes that carry them; `args` keeps the raw text for the others.
struct ResponseCode {
    std::string name;  // upper-cased
    std::string args;
    std::vector<std::string> list;           // CAPABILITY, PERMANENTFLAGS
    std::optional<std::uint64_t> number;     // UIDNEXT, UIDVALIDITY, UNSEEN
    std::optional<std::uint64_t> uidvalidity;  // APPENDUID, COPYUID
    std::string uids;                        // APPENDUID: the new UID(s)
    std::string source_uids, target_uids;    // COPYUID
};

struct StatusReply {
    Status status = Status::Ok;
    std::optional<ResponseCode> code;
    std::string text;
};

struct ListEntry {
    std::vector<std::string> attributes;  // as sent, e.g. "\\Noselect"
    std::optional<char> delimiter;
    std::string name;                     // the name as sent (modified UTF-7)
    bool has_attribute(std::string_view a) const;  // ASCII case ignored
};

struct MailboxStatus {
    std::string mailbox;
    std::map<std::string, std::uint64_t> items;  // MESSAGES, UNSEEN, UIDNEXT, ...
};

struct Address {
    std::optional<std::string> name, adl, mailbox, host;
};

struct Envelope {
    std::optional<std::string> date, subject;
    std::vector<Address> from, sender, reply_to, to, cc, bcc;
    std::optional<std::string> in_reply_to, message_id;
};

struct BodyStructure {
    std::string type, subtype;  // lower-cased; "multipart" for multiparts
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> id, description, encoding;
    std::uint32_t size = 0;
    std::optional<std::uint32_t> lines;
    std::shared_ptr<Envelope> envelope;              // message/rfc822
    std::vector<BodyStructure> parts;                // multipart, or the enclosed message's body
    std::optional<std::string> md5;
    std::optional<std::string> disposition;
    std::vector<std::pair<std::string, std::string>> disposition_params;
    std::vector<std::string> language;
    std::optional<std::string> location;
};

struct BodySection {
    std::string section;  // e.g. "HEADER.FIELDS (FROM)", "" for the whole message
    std::optional<std::uint32_t> origin;
    std::optional<std::string> data;  // NIL: none
};

struct FetchData {
    std::uint32_t seq = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags;
    std::shared_ptr<Envelope> envelope;
    std::shared_ptr<BodyStructure> body_structure;
    std::vector<BodySection> sections;
    std::optional<std::string> rfc822, rfc822_header, rfc822_text;
    std::optional<std::uint32_t> rfc822_size;
    std::optional<std::string> internal_date;
    std::optional<std::uint64_t> gm_msgid, gm_thrid;
    std::optional<std::vector<std::string>> gm_labels;
    std::optional<std::uint64_t> modseq;
};

struct Response {
    enum class Kind {
        Tagged,        // tag + status
        Condition,     // untagged OK/NO/BAD/PREAUTH/BYE
        Continuation,  // "+ text"
        Capability,
        List,
        Status,
        Search,
        Exists,
        Recent,
        Expunge,
        Fetch,
        Flags,
        Enabled,
        Other,         // any other untagged data, kept as its name
    };
    Kind kind = Kind::Other;
    std::string tag;             // Tagged
    StatusReply status;          // Tagged, Condition
    std::string continuation;    // Continuation: the text after "+ "
    std::vector<std::string> words;  // Capability, Flags, Enabled, Other (its name)
    ListEntry list;
    MailboxStatus mailbox_status;
    std::vector<std::uint32_t> numbers;  // Search
    std::uint32_t number = 0;            // Exists, Recent, Expunge
    FetchData fetch;
};

}  // namespace velta::imap
