/*
 * Checks the parts of an IMAP command and writes it as the bytes to send. The parse functions of
 * SequenceSet, FlagList and FetchItems give nullopt for text they do not accept, and Command
 * gathers such values in call order through methods that chain. A refused argument is left out and
 * the first reason kept in error_, while later calls go on as usual. encode then joins tag, verb
 * and arguments; it does not consult error_, so that has to be looked at before sending.
 */
#include "mail/imap/command.h"

#include <algorithm>
#include <cctype>

#include "mail/imap/modified_utf7.h"

namespace velta::imap {

namespace {

// The length 3 is needed: a view made from the bare literal would stop at the NUL and search for
// CR and LF only.
bool has_forbidden(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
// Whether a string may go without quotes. An empty one would vanish, and NIL in any case would be
// read as "no value"; the | 0x20 lowers an ASCII letter for that test.
bool atom_safe(std::string_view s) {
    if (s.empty() || s.size() > 256) return false;
    if (s.size() == 3 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'i' && (s[2] | 0x20) == 'l') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
               c == '@' || c == '+' || c == '/' || c == ':' || c == '=';
    });
}
// Escapes the quote and the backslash only. CR, LF and NUL cannot stand in a quoted string, so
// clean has to refuse them earlier.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}
bool is_keyword_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '-' || c == '_' || c == '.';
}

}  // namespace

std::optional<std::string> MailboxName::encoded(bool utf8_accept) const {
    // A wire name is already in its sent form, and a session that accepts UTF-8 takes the other
    // kind as it is.
    if (!utf8_ || utf8_accept) return name_;
    return utf8_to_mutf7(name_);  // "&" becomes "&-" too
}

std::optional<SequenceSet> SequenceSet::parse(std::string_view text) {
    // seq-range ("," seq-range)*, each number or "*", a range "a:b".
    if (text.empty()) return std::nullopt;
    // `expect_value` holds while a number or "*" must come next, `in_range` once the current item
    // has its colon, and `digits` counts within the current number.
    bool expect_value = true;
    bool in_range = false;
    std::size_t digits = 0;
    // Runs one step past the end with a made-up comma, which closes the last item by the same rule
    // as the others: "1," and "3:" fail there because a value is still expected.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ',';
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!expect_value && digits == 0) return std::nullopt;
            if (digits == 0 && c == '0') return std::nullopt;  // nz-number
            // Bounds the length only: ten digits, as many as 4294967295 has.
            if (++digits > 10) return std::nullopt;
            expect_value = false;
        } else if (c == '*') {
            if (!expect_value) return std::nullopt;
            expect_value = false;
            digits = 1;
        } else if (c == ':' || c == ',') {
            if (expect_value) return std::nullopt;
            if (c == ':') {
                // One colon for each item: "1:2:3" is refused, while "1:2,3:4" passes because the
                // comma clears the mark.
                if (in_range) return std::nullopt;
                in_range = true;
            } else {
                in_range = false;
            }
            expect_value = true;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    return SequenceSet(std::string(text));
}

SequenceSet SequenceSet::of(std::uint32_t n) { return SequenceSet(std::to_string(n)); }

// Writes the numbers in the given order, repeats included: {4, 9} becomes "4,9". A 0 names no
// message and an empty set has no written form, so both give nullopt.
std::optional<SequenceSet> SequenceSet::list(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (auto u : uids) {
        if (u == 0) return std::nullopt;
        if (!out.empty()) out += ',';
        out += std::to_string(u);
    }
    if (out.empty()) return std::nullopt;
    return SequenceSet(std::move(out));
}

std::optional<FlagList> FlagList::parse(std::string_view text) {
    if (!text.empty() && text.front() == '(') {
        // A lone "(" fails here too, so the text holds at least two characters when both ends are
        // cut.
        if (text.back() != ')') return std::nullopt;
        text = text.substr(1, text.size() - 2);
    }
    FlagList out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = text.find(' ', i);
        std::string_view f = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        i = end == std::string_view::npos ? text.size() : end;
        // f[0] exists, since i stands on a character other than a space. A backslash flag must be
        // one of the five system flags in any case, so "\Recent" is refused; it is stored as
        // written.
        if (f[0] == '\\') {
            std::string lower;
            for (char c : f.substr(1)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            static constexpr std::string_view system[] = {"seen", "answered", "flagged", "deleted", "draft"};
            if (std::find(std::begin(system), std::end(system), lower) == std::end(system)) return std::nullopt;
        } else if (!std::all_of(f.begin(), f.end(), is_keyword_char)) {
            return std::nullopt;
        }
        out.flags_.emplace_back(f);
    }
    // "()" and blank text name no flag and are refused.
    if (out.flags_.empty()) return std::nullopt;
    return out;
}

std::string FlagList::text() const {
    std::string out = "(";
    // The size passes 1 once a flag follows the "(", so the first gets no space before it: "(\Seen
    // $Done)". The parentheses are written even if the parsed text had none.
    for (const auto& f : flags_) out += (out.size() > 1 ? " " : "") + f;
    return out + ")";
}

std::optional<FetchItems> FetchItems::parse(std::string_view text) {
    std::string_view body = text;
    bool paren = !body.empty() && body.front() == '(';
    if (paren) {
        if (body.back() != ')') return std::nullopt;
        body = body.substr(1, body.size() - 2);
    }
    static constexpr std::string_view names[] = {
        "UID",          "FLAGS",         "ENVELOPE",   "BODYSTRUCTURE", "INTERNALDATE", "RFC822",
        "RFC822.SIZE",  "RFC822.HEADER", "RFC822.TEXT", "X-GM-MSGID",   "X-GM-THRID",   "X-GM-LABELS",
        "MODSEQ",       "BODY",          "ALL",        "FAST",          "FULL",         "PREVIEW"};
    std::size_t i = 0, count = 0;
    // Takes offsets into `body`, and upper-cases a copy so that names match in any case.
    auto upper_word = [&](std::size_t from, std::size_t to) {
        std::string w(body.substr(from, to - from));
        for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return w;
    };
    while (i < body.size()) {
        if (body[i] == ' ') {
            // Refuses a leading space and two in a row.
            if (i == 0 || body[i - 1] == ' ') return std::nullopt;
            ++i;
            continue;
        }
        std::size_t start = i;
        // Stops at "[", so "BODY[TEXT]" gives the name BODY. Any other character stopping it at
        // once leaves an empty name, which is refused below, so the loop cannot stall.
        while (i < body.size() && (std::isalnum(static_cast<unsigned char>(body[i])) || body[i] == '.' || body[i] == '-'))
            ++i;
        std::string name = upper_word(start, i);
        if (i < body.size() && body[i] == '[') {
            if (name != "BODY" && name != "BODY.PEEK" && name != "BINARY" && name != "BINARY.PEEK" &&
                name != "BINARY.SIZE")
                return std::nullopt;
            auto close = body.find(']', i);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view sec = body.substr(i + 1, close - i - 1);
            // part numbers, then HEADER, TEXT, MIME or HEADER.FIELDS[.NOT] (names)
            std::size_t k = 0;
            while (k < sec.size() && (std::isdigit(static_cast<unsigned char>(sec[k])) || sec[k] == '.')) ++k;
            // What follows the part numbers: "1.2.MIME" leaves "MIME", and "1" leaves nothing,
            // which asks for the whole part.
            std::string rest(sec.substr(k));
            for (char& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (rest.rfind("HEADER.FIELDS", 0) == 0) {
                auto open = rest.find(" (");
                if (open == std::string::npos || rest.back() != ')') return std::nullopt;
                std::string kw = rest.substr(0, open);
                if (kw != "HEADER.FIELDS" && kw != "HEADER.FIELDS.NOT") return std::nullopt;
                // The text between the parentheses: in "HEADER.FIELDS (DATE FROM)" the " (" is at
                // 13 and the size is 25, so 9 characters from 15 are checked, "DATE FROM". With "
                // (" found and a final ")", the length cannot go below zero.
                for (char c : rest.substr(open + 2, rest.size() - open - 3))
                    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ' ' || c == '_'))
                        return std::nullopt;
            } else if (!(rest.empty() || rest == "HEADER" || rest == "TEXT" || rest == "MIME")) {
                return std::nullopt;
            }
            i = close + 1;
            // A partial range such as "<0.2048>" is accepted only right after a section.
            if (i < body.size() && body[i] == '<') {
                auto gt = body.find('>', i);
                if (gt == std::string_view::npos) return std::nullopt;
                for (char c : body.substr(i + 1, gt - i - 1))
                    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return std::nullopt;
                i = gt + 1;
            }
        } else if (std::find(std::begin(names), std::end(names), name) == std::end(names)) {
            return std::nullopt;
        }
        // An item ends at a space or at the end of the text, so "BODY[]X" is refused.
        if (i < body.size() && body[i] != ' ') return std::nullopt;
        ++count;
    }
    // Several items need parentheses: "(UID FLAGS)" passes and "UID FLAGS" does not. The text is
    // kept as given, parentheses and case included.
    if (count == 0 || (count > 1 && !paren)) return std::nullopt;
    return FetchItems(std::string(text));
}

Command::Command(std::string_view verb) : verb_(verb) {}

void Command::refuse(std::string why) {
    // Later refusals leave the first reason in place.
    if (!error_) error_ = ImapError::validate(std::move(why));
}

// A CR or LF inside an argument would end the command line early, and the server would read the
// rest as another command. `what` names the argument in the error text.
bool Command::clean(std::string_view s, const char* what) {
    if (!has_forbidden(s)) return true;
    refuse(std::string(what) + " holds CR, LF or NUL");
    return false;
}

Command& Command::keyword(std::string_view k) {
    if (clean(k, "keyword")) args_.push_back({Arg::Kind::Text, std::string(k)});
    return *this;
}
Command& Command::number(std::uint64_t n) {
    args_.push_back({Arg::Kind::Text, std::to_string(n)});
    return *this;
}
// May go out bare when atom_safe allows it; quoted below never does.
Command& Command::string(std::string_view s) {
    if (clean(s, "argument")) args_.push_back({Arg::Kind::AString, std::string(s)});
    return *this;
}
Command& Command::quoted(std::string_view s) {
    if (clean(s, "argument")) args_.push_back({Arg::Kind::QString, std::string(s)});
    return *this;
}
Command& Command::mailbox(const MailboxName& m) {
    // The conversion serves only as a test here. The name is stored unconverted, because whether
    // to convert depends on utf8_accept, which is known only in encode.
    if (m.is_utf8() && !utf8_to_mutf7(m.text())) {
        refuse("mailbox name is not UTF-8");
        return *this;
    }
    if (clean(m.text(), "mailbox name"))
        args_.push_back({Arg::Kind::Mailbox, m.text(), m.is_utf8()});
    return *this;
}
Command& Command::sequence(const SequenceSet& s) {
    // Only the first set is remembered as the command's message set, though each one is written as
    // an argument.
    if (!message_set_) message_set_ = s.text();
    args_.push_back({Arg::Kind::Text, s.text()});
    return *this;
}
Command& Command::flags(const FlagList& f) {
    args_.push_back({Arg::Kind::Text, f.text()});
    return *this;
}
Command& Command::fetch_items(const FetchItems& f) {
    args_.push_back({Arg::Kind::Text, f.text()});
    return *this;
}
// Not passed through clean: a literal is sent with its length, so CR, LF and NUL are plain data in
// it.
Command& Command::literal(std::string data) {
    args_.push_back({Arg::Kind::Literal, std::move(data)});
    return *this;
}

// Without literal_plus each literal starts a new piece, and the sender must wait for the server's
// go-ahead between pieces: for tag A1, verb X and the literal "hi" they are "A1 X {2}\r\n" and
// "hi\r\n". With it all is one piece, "A1 X {2+}\r\nhi\r\n".
std::vector<std::string> Command::encode(std::string_view tag, bool literal_plus, bool utf8_accept) const {
    std::vector<std::string> pieces(1);
    pieces.back() = std::string(tag) + " " + verb_;
    auto put_literal = [&](const std::string& bytes) {
        // The size counts bytes, not characters, as the server reads exactly that many after the
        // line end.
        pieces.back() += "{" + std::to_string(bytes.size()) + (literal_plus ? "+}\r\n" : "}\r\n");
        if (!literal_plus) pieces.emplace_back();
        pieces.back() += bytes;
    };
    auto put_string = [&](const std::string& s, bool atom_ok) {
        // Tries the bare form first, then quotes, and a literal last, since that one can cost an
        // extra round trip.
        if (atom_ok && atom_safe(s)) {
            pieces.back() += s;
        } else if (is_ascii(s) || utf8_accept) {
            pieces.back() += quote(s);
        } else {
            put_literal(s);  // 8-bit: a literal carries it unchanged
        }
    };
    for (const auto& a : args_) {
        pieces.back() += ' ';
        switch (a.kind) {
            case Arg::Kind::Text: pieces.back() += a.value; break;
            case Arg::Kind::AString: put_string(a.value, true); break;
            case Arg::Kind::QString: put_string(a.value, false); break;
            case Arg::Kind::Mailbox: {
                // Modified UTF-7 is ASCII, so a converted name goes out quoted; a wire name with
                // 8-bit bytes becomes a literal unless UTF-8 is accepted.
                auto name = MailboxName(a.mailbox_utf8 ? MailboxName::utf8(a.value) : MailboxName::wire(a.value))
                                .encoded(utf8_accept);
                put_string(name.value_or(a.value), false);
                break;
            }
            case Arg::Kind::Literal: put_literal(a.value); break;
        }
    }
    // Ends the command, also after a literal, whose counted bytes do not include this line end.
    pieces.back() += "\r\n";
    return pieces;
}

}  // namespace velta::imap
