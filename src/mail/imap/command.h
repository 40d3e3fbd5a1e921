#pragma once
// Commands built from typed arguments. No entry point takes command text:
// verbs and keywords come from our own code, strings are written as atoms,
// quoted strings or literals as their bytes need, and sets, flags and FETCH
// items are checked before they are accepted. A string holding CR, LF or NUL
// is refused before anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/imap/imap_error.h"

namespace velta::imap {

// A mailbox name: as LIST gave it (sent back unchanged), or as a person
// typed it (written in modified UTF-7 unless the server accepts UTF-8).
class MailboxName {
public:
    static MailboxName wire(std::string name) { return MailboxName(std::move(name), false); }
    static MailboxName utf8(std::string name) { return MailboxName(std::move(name), true); }
    const std::string& text() const { return name_; }
    bool is_utf8() const { return utf8_; }
    // The bytes that go on the wire.
    std::optional<std::string> encoded(bool utf8_accept) const;

private:
    MailboxName(std::string n, bool u) : name_(std::move(n)), utf8_(u) {}
    std::string name_;
    bool utf8_;
};

// Digits, ":", "," and "*" only, in the shape of a set.
class SequenceSet {
public:
    static std::optional<SequenceSet> parse(std::string_view text);
    static SequenceSet of(std::uint32_t n);
    // The UIDs in the order given, joined with "," (no sorting, no ranges).
    static std::optional<SequenceSet> list(const std::vector<std::uint32_t>& uids);
    const std::string& text() const { return text_; }

private:
    explicit SequenceSet(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

// System flags (\Seen, \Answered, \Flagged, \Deleted, \Draft) and keywords.
class FlagList {
public:
    // Space-separated flags, with or without parentheses.
    static std::optional<FlagList> parse(std::string_view text);
    const std::vector<std::string>& flags() const { return flags_; }
    std::string text() const;  // "(\\Seen \\Flagged)"

private:
    std::vector<std::string> flags_;
};

// A FETCH item list in the grammar of FETCH: known item names, sections
// (HEADER, TEXT, MIME, HEADER.FIELDS (...), part numbers) and partials.
class FetchItems {
public:
    static std::optional<FetchItems> parse(std::string_view text);
    const std::string& text() const { return text_; }

private:
    explicit FetchItems(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

class Command {
public:
    // `verb`: one or more keywords of our own, e.g. "UID FETCH".
    explicit Command(std::string_view verb);

    Command& keyword(std::string_view k);       // fixed text of our own code
    Command& number(std::uint64_t n);
    Command& string(std::string_view s);        // astring
    Command& quoted(std::string_view s);        // string (never an atom)
    Command& mailbox(const MailboxName& m);
    Command& sequence(const SequenceSet& s);
    Command& flags(const FlagList& f);
    Command& fetch_items(const FetchItems& f);
    Command& literal(std::string data);         // any bytes (APPEND)

    // The first argument refused, if any (its value is never in the text).
    const std::optional<ImapError>& error() const { return error_; }
    const std::string& verb() const { return verb_; }
    // The text of the first set given to sequence(): the messages a FETCH
    // or STORE is about.
    const std::optional<std::string>& message_set() const { return message_set_; }

    // The wire pieces: each but the last ends with a synchronizing literal's
    // announcement and waits for the continuation; LITERAL+ needs no wait.
    std::vector<std::string> encode(std::string_view tag, bool literal_plus, bool utf8_accept) const;

private:
    struct Arg {
        enum class Kind { Text, AString, QString, Mailbox, Literal } kind;
        std::string value;
        bool mailbox_utf8 = false;
    };
    void refuse(std::string why);
    bool clean(std::string_view s, const char* what);

    std::string verb_;
    std::vector<Arg> args_;
    std::optional<std::string> message_set_;
    std::optional<ImapError> error_;
};

}  // namespace velta::imap
