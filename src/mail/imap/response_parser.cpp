/*
 * Turns raw IMAP server bytes into typed Response values in two stages. scan finds the length of
 * one response in a growing buffer, and parse_response then walks those bytes with a Cursor,
 * choosing the continuation, untagged or tagged form from the first byte. The grammar helpers
 * share that Cursor by reference, each starting where the previous one stopped, so the order of
 * calls is the order of fields on the wire. A mismatch throws ParseError from any depth, and
 * parse_response turns it into the error string.
 */
#include "mail/imap/response_parser.h"

#include <charconv>
#include <stdexcept>

#include "mail/mime/header_params.h"

namespace velta::imap {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and bytes of UTF-8 text
// pass through untouched.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Reads the literal count of a line ending in "{n}" or "~{n}"; none when the
// line does not end in one.
std::optional<std::uint64_t> literal_count(std::string_view line, bool& bad) {
    bad = false;
    if (line.empty() || line.back() != '}') return std::nullopt;
    auto open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    // For "x {12+}" the brace is at 2 and the size is 7, so three characters are taken, "12+", and
    // the next line drops the plus to leave 12. A "~" before the brace needs no handling, as it
    // lies outside the part taken.
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size()) {
        // Only a count too big for 64 bits is an error. Text such as "{abc}" is no literal at all,
        // and scan then takes the line as the end of the response.
        bad = ec == std::errc::result_out_of_range;
        return std::nullopt;
    }
    return n;
}

// The one exception type parse_response catches; others, such as a failed allocation, pass through
// to its caller.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reading position over one frame. pos_ stays at or below s_.size(), which keeps the size
// subtractions in accept_word and literal from wrapping. The class holds a view and a reference,
// so the frame and the limits must outlive it.
class Cursor {
public:
    Cursor(std::string_view s, const ParseLimits& l) : s_(s), limits_(l) {}

    bool at_end() const { return pos_ >= s_.size(); }
    // A zero byte in the data looks the same as the end here, so loops that run until some stop
    // character also test at_end.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    bool at_line_end() const { return pos_ + 1 < s_.size() && s_[pos_] == '\r' && s_[pos_ + 1] == '\n'; }
    void fail(const std::string& what) const {
        throw ParseError(what + " at byte " + std::to_string(pos_));
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    bool accept(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    void sp() { expect(' '); }
    void skip_spaces() {
        while (peek() == ' ') ++pos_;
    }
    // w must be given in capitals, as only the input side is folded. The test of the following
    // byte keeps "RFC822" from matching the start of "RFC822.SIZE". On a mismatch nothing is
    // consumed, so callers can try one word after another.
    bool accept_word(std::string_view w) {  // ASCII case ignored, must end there
        if (s_.size() - pos_ < w.size()) return false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            char a = s_[pos_ + i], b = w[i];
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
            if (a != b) return false;
        }
        char next = pos_ + w.size() < s_.size() ? s_[pos_ + w.size()] : '\0';
        if (std::isalnum(static_cast<unsigned char>(next)) || next == '.' || next == '-') return false;
        pos_ += w.size();
        return true;
    }

    // Up to SP, parentheses, brackets' end, quote or the line end.
    std::string_view atom() {
        std::size_t start = pos_;
        while (!at_end()) {
            char c = s_[pos_];
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n' || c == ']' ||
                c == '{')
                break;
            ++pos_;
        }
        // Refusing an empty atom also guarantees that loops calling atom move forward on each
        // pass.
        if (pos_ == start) fail("expected an atom");
        return s_.substr(start, pos_ - start);
    }
    std::uint64_t number64() {
        std::size_t start = pos_;
        while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, n);
        // from_chars reports a value past 64 bits through ec, so too many digits fail here instead
        // of wrapping.
        if (start == pos_ || ec != std::errc()) fail("expected a number");
        return n;
    }
    std::uint32_t number() {
        std::uint64_t n = number64();
        // 4294967295 still passes and 4294967296 fails, so the cast below cannot cut off bits.
        if (n > 0xffffffffu) fail("number out of range");
        return static_cast<std::uint32_t>(n);
    }
    std::string quoted() {
        expect('"');
        std::string out;
        for (;;) {
            // Plain bytes go in runs; only quotes, escapes and CR stop a run.
            std::size_t run = pos_;
            while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && s_[run] != '\r') ++run;
            out.append(s_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end() || at_line_end()) fail("unterminated quoted string");
            char c = s_[pos_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (at_end()) fail("unterminated quoted string");
                c = s_[pos_++];
            }
            // Reached by the byte after a backslash, taken as it stands, and by a CR with no LF
            // behind it, which is kept as text.
            out += c;
        }
    }
    // The content is taken by count alone, so it may hold CRLF, quotes or parentheses. "{5}",
    // CRLF, "hello" gives the five letters and leaves the cursor right after them.
    std::string literal() {
        accept('~');
        expect('{');
        std::uint64_t n = number64();
        accept('+');
        expect('}');
        if (!at_line_end()) fail("expected CRLF after a literal count");
        pos_ += 2;
        // Checked before the copy, so an announced count cannot cause an allocation larger than
        // the bytes at hand. Comparing with what is left avoids adding n to pos_, which could
        // overflow.
        if (n > limits_.max_literal || n > s_.size() - pos_) fail("literal too large");
        std::string out(s_.substr(pos_, n));
        pos_ += n;
        return out;
    }
    // string: quoted or literal.
    std::optional<std::string> nstring() {
        // Unquoted NIL means no value and stays distinct from an empty string; "NIL" in quotes is
        // returned as text.
        if (accept_word("NIL")) return std::nullopt;
        if (peek() == '"') return quoted();
        if (peek() == '{' || peek() == '~') return literal();
        fail("expected a string");
        // Not reached, since fail throws; it gives the function a return value on this path.
        return std::nullopt;
    }
    std::string astring() {
        if (peek() == '"') return quoted();
        if (peek() == '{' || peek() == '~') return literal();
        return std::string(atom());
    }
    // NIL counts as an absent value for nstring-like slots; atoms allowed.
    std::optional<std::string> nastring() {
        if (peek() == '"' || peek() == '{' || peek() == '~') return astring();
        std::string a(atom());
        if (upper(a) == "NIL") return std::nullopt;
        return a;
    }
    std::string slice(std::size_t from, std::size_t to) const { return std::string(s_.substr(from, to - from)); }
    // Stops in front of the CRLF, so a caller still has to run line_end to consume it.
    std::string rest_of_line() {
        std::size_t end = s_.find("\r\n", pos_);
        if (end == std::string_view::npos) end = s_.size();
        std::string out(s_.substr(pos_, end - pos_));
        pos_ = end;
        return out;
    }
    void line_end() {
        skip_spaces();
        if (!at_line_end()) fail("unexpected data");
        pos_ += 2;
    }

    // Depth guard for anything parenthesised.
    struct Nest {
        Cursor& c;
        explicit Nest(Cursor& cur) : c(cur) {
            // Each open level is one live Nest, and depth_ drops again when its scope ends. With
            // max_depth at 48 the 49th level fails, which bounds the recursion of body and
            // skip_value.
            if (++c.depth_ > c.limits_.max_depth) c.fail("nesting too deep");
        }
        ~Nest() { --c.depth_; }
    };
    // Skips one value of any shape (unknown FETCH items, extension data).
    void skip_value() {
        skip_spaces();
        if (peek() == '(') {
            Nest n(*this);
            ++pos_;
            for (;;) {
                skip_spaces();
                if (accept(')')) return;
                if (at_end() || at_line_end()) fail("unterminated list");
                // Strings and literals inside the list are read by their own rules, so a
                // parenthesis in their text does not close it.
                skip_value();
            }
        }
        if (peek() == '"') {
            quoted();
            return;
        }
        if (peek() == '{' || peek() == '~') {
            literal();
            return;
        }
        std::size_t start = pos_;
        while (!at_end()) {
            char c = s_[pos_];
            if (c == ' ' || c == '(' || c == ')' || c == '\r') break;
            if (c == '[') {  // BODY[...] names
                auto close = s_.find(']', pos_);
                if (close == std::string_view::npos) fail("unterminated section");
                // Jumping past the bracket keeps the space and parentheses of BODY[HEADER.FIELDS
                // (TO)] inside one value.
                pos_ = close + 1;
                continue;
            }
            ++pos_;
        }
        if (pos_ == start) fail("expected a value");
    }

    // Read or moved directly by fetch_data, response_code and resp_text, which do their own scans
    // by byte offset.
    std::size_t pos_ = 0;

private:
    std::string_view s_;
    const ParseLimits& limits_;
    int depth_ = 0;
};

// Flags keep the server's spelling, backslash included: "(\Seen \*)" gives \Seen and \*. An empty
// list is valid.
std::vector<std::string> flag_list(Cursor& c) {
    Cursor::Nest n(c);
    c.expect('(');
    std::vector<std::string> out;
    for (;;) {
        c.skip_spaces();
        if (c.accept(')')) return out;
        out.emplace_back(c.atom());
    }
}

// Unlike flag_list, the elements may also be quoted strings or literals, so they can contain
// spaces.
std::vector<std::string> astring_list(Cursor& c) {
    Cursor::Nest n(c);
    c.expect('(');
    std::vector<std::string> out;
    for (;;) {
        c.skip_spaces();
        if (c.accept(')')) return out;
        out.push_back(c.astring());
    }
}

std::vector<std::pair<std::string, std::string>> param_list(Cursor& c) {
    std::vector<std::pair<std::string, std::string>> out;
    if (c.accept_word("NIL")) return out;
    Cursor::Nest n(c);
    c.expect('(');
    for (;;) {
        c.skip_spaces();
        // Servers list RFC 2231 pieces as written ("name*0*" and so on).
        if (c.accept(')')) return mail::decode_rfc2231_params(std::move(out));
        // Names are folded to lower case, values keep theirs, and NIL on either side becomes empty
        // text. Decoding waits for the closing parenthesis because the pieces of one parameter can
        // be spread over several pairs.
        std::string k = lower(c.nastring().value_or(""));
        c.sp();
        std::string v = c.nastring().value_or("");
        out.emplace_back(std::move(k), std::move(v));
    }
}

std::vector<Address> address_list(Cursor& c) {
    std::vector<Address> out;
    if (c.accept_word("NIL")) return out;
    Cursor::Nest n(c);
    c.expect('(');
    for (;;) {
        c.skip_spaces();
        if (c.accept(')')) return out;
        // Released at the end of each pass, so depth depends on nesting and not on how many
        // addresses the list has.
        Cursor::Nest inner(c);
        c.expect('(');
        Address a;
        a.name = c.nstring();
        c.sp();
        a.adl = c.nstring();
        c.sp();
        a.mailbox = c.nstring();
        c.sp();
        a.host = c.nstring();
        c.expect(')');
        out.push_back(std::move(a));
    }
}

// Fields are known by position only, so the order of the reads, including that of the pointer
// list, decides which one is From, Sender and so on. An absent field must be NIL; leaving it out
// fails the parse.
std::shared_ptr<Envelope> envelope(Cursor& c) {
    Cursor::Nest n(c);
    c.expect('(');
    auto e = std::make_shared<Envelope>();
    e->date = c.nstring();
    c.sp();
    e->subject = c.nstring();
    for (auto* list : {&e->from, &e->sender, &e->reply_to, &e->to, &e->cc, &e->bcc}) {
        c.sp();
        *list = address_list(c);
    }
    c.sp();
    e->in_reply_to = c.nstring();
    c.sp();
    e->message_id = c.nstring();
    c.skip_spaces();
    c.expect(')');
    return e;
}

// A field can be present only if those before it are, so the first missing space ends the read and
// leaves the remaining members of b at their defaults.
void body_extension(Cursor& c, BodyStructure& b, bool multipart) {
    // multipart: params; single part: md5. Then disposition, language,
    // location, and any later extension values.
    if (!c.accept(' ')) return;
    if (multipart) {
        b.params = param_list(c);
    } else {
        b.md5 = c.nstring();
    }
    if (!c.accept(' ')) return;
    if (!c.accept_word("NIL")) {
        Cursor::Nest n(c);
        c.expect('(');
        b.disposition = lower(c.nastring().value_or(""));
        c.sp();
        b.disposition_params = param_list(c);
        c.skip_spaces();
        c.expect(')');
    }
    if (!c.accept(' ')) return;
    // Language comes as one string or as a list. Both end up in the same vector, and NIL leaves it
    // empty.
    if (c.peek() == '(') {
        b.language = astring_list(c);
    } else if (auto l = c.nastring()) {
        b.language.push_back(*l);
    }
    if (!c.accept(' ')) return;
    b.location = c.nstring();
    while (c.accept(' ')) c.skip_value();
}

BodyStructure body(Cursor& c) {
    Cursor::Nest n(c);
    c.expect('(');
    BodyStructure b;
    // A second parenthesis right after the first marks a multipart, since a single part starts
    // with its type string. In (("text" "plain" ...)("text" "html" ...) "alternative") the loop
    // reads two parts before the subtype.
    if (c.peek() == '(') {
        b.type = "multipart";
        while (c.peek() == '(') {
            b.parts.push_back(body(c));
            c.skip_spaces();
        }
        b.subtype = lower(c.astring());
        body_extension(c, b, true);
        c.skip_spaces();
        c.expect(')');
        return b;
    }
    b.type = lower(c.nastring().value_or(""));
    c.sp();
    b.subtype = lower(c.nastring().value_or(""));
    c.sp();
    b.params = param_list(c);
    c.sp();
    b.id = c.nstring();
    c.sp();
    b.description = c.nstring();
    c.sp();
    b.encoding = c.nastring();
    c.sp();
    // Unlike the text fields around it, the size must be a number; NIL fails the parse.
    b.size = c.number();
    // An enclosed message carries its own envelope, body and line count ahead of the extension
    // fields, and its body becomes the only entry of parts. Testing for the space accepts a reply
    // that stops after the size.
    if (b.type == "message" && (b.subtype == "rfc822" || b.subtype == "global") && c.peek() == ' ') {
        c.sp();
        b.envelope = envelope(c);
        c.sp();
        b.parts.push_back(body(c));
        c.sp();
        b.lines = c.number();
    } else if (b.type == "text" && c.peek() == ' ') {
        c.sp();
        b.lines = c.number();
    }
    body_extension(c, b, false);
    c.skip_spaces();
    c.expect(')');
    return b;
}

// Items may come in any order. A repeated item overwrites the earlier one, while body sections
// accumulate. seq is the number that stood before the word FETCH.
FetchData fetch_data(Cursor& c, std::uint32_t seq) {
    FetchData f;
    f.seq = seq;
    Cursor::Nest n(c);
    c.expect('(');
    for (;;) {
        c.skip_spaces();
        if (c.accept(')')) return f;
        if (c.accept_word("UID")) {
            c.sp();
            f.uid = c.number();
        } else if (c.accept_word("FLAGS")) {
            c.sp();
            f.flags = flag_list(c);
        } else if (c.accept_word("ENVELOPE")) {
            c.sp();
            f.envelope = envelope(c);
        } else if (c.accept_word("BODYSTRUCTURE")) {
            c.sp();
            f.body_structure = std::make_shared<BodyStructure>(body(c));
        } else if (c.accept_word("RFC822.SIZE")) {
            c.sp();
            f.rfc822_size = c.number();
        } else if (c.accept_word("RFC822.HEADER")) {
            c.sp();
            f.rfc822_header = c.nstring();
        } else if (c.accept_word("RFC822.TEXT")) {
            c.sp();
            f.rfc822_text = c.nstring();
        } else if (c.accept_word("RFC822")) {
            c.sp();
            f.rfc822 = c.nstring();
        } else if (c.accept_word("INTERNALDATE")) {
            c.sp();
            f.internal_date = c.nstring();
        } else if (c.accept_word("X-GM-MSGID")) {
            c.sp();
            // Read with number64, as these ids can exceed the 32 bits that number accepts.
            f.gm_msgid = c.number64();
        } else if (c.accept_word("X-GM-THRID")) {
            c.sp();
            f.gm_thrid = c.number64();
        } else if (c.accept_word("X-GM-LABELS")) {
            c.sp();
            f.gm_labels = astring_list(c);
        } else if (c.accept_word("MODSEQ")) {
            c.sp();
            Cursor::Nest m(c);
            c.expect('(');
            f.modseq = c.number64();
            c.expect(')');
        } else {
            // Plain BODY is handled here because the byte after it decides its meaning: "[" starts
            // a section with its content, a space starts a body structure. The name scan stops at
            // either.
            std::size_t start = c.pos_;
            while (std::isalnum(static_cast<unsigned char>(c.peek())) || c.peek() == '.' || c.peek() == '-')
                ++c.pos_;
            if (c.pos_ == start) c.fail("expected a FETCH item");
            std::string name = upper(c.slice(start, c.pos_));
            if ((name == "BODY" || name == "BINARY" || name == "BINARY.PEEK" || name == "BODY.PEEK") && c.peek() == '[') {
                // Section, then an optional <origin>.
                std::size_t close = c.pos_;
                c.expect('[');
                std::string section;
                // A bracket closes the section only outside parentheses. BODY[HEADER.FIELDS
                // (Subject)]<0> gives the section HEADER.FIELDS (SUBJECT) with origin 0.
                int depth = 0;
                while (!c.at_end() && !(c.peek() == ']' && depth == 0)) {
                    if (c.at_line_end()) c.fail("unterminated section");
                    char ch = c.peek();
                    if (ch == '(') ++depth;
                    if (ch == ')') --depth;
                    section += ch;
                    ++c.pos_;
                }
                (void)close;
                c.expect(']');
                BodySection s;
                // Stored in capitals, header names included, so code looking up a section must
                // compare with capitals.
                s.section = upper(section);
                if (c.accept('<')) {
                    s.origin = c.number();
                    c.expect('>');
                }
                c.sp();
                s.data = c.nstring();
                f.sections.push_back(std::move(s));
            } else if (name == "BODY") {
                c.sp();
                f.body_structure = std::make_shared<BodyStructure>(body(c));
            } else {
                c.sp();
                // Reading the unknown item as one whole value keeps the cursor lined up with the
                // next item name.
                c.skip_value();
            }
        }
    }
}

// Starts just after the opening bracket and consumes the closing one. A code without arguments,
// such as READ-ONLY, has only its name set, because atom stops at the bracket.
ResponseCode response_code(Cursor& c) {
    ResponseCode code;
    code.name = upper(c.atom());
    if (c.accept(' ')) {
        std::size_t start = c.pos_;
        if (code.name == "CAPABILITY") {
            while (c.peek() != ']' && !c.at_end() && !c.at_line_end()) {
                code.list.emplace_back(c.atom());
                c.skip_spaces();
            }
        } else if (code.name == "PERMANENTFLAGS") {
            code.list = flag_list(c);
        } else if (code.name == "UIDNEXT" || code.name == "UIDVALIDITY" || code.name == "UNSEEN" ||
                   code.name == "HIGHESTMODSEQ") {
            code.number = c.number64();
        } else if (code.name == "APPENDUID") {
            code.uidvalidity = c.number64();
            c.sp();
            code.uids = std::string(c.atom());
        } else if (code.name == "COPYUID") {
            code.uidvalidity = c.number64();
            c.sp();
            code.source_uids = std::string(c.atom());
            c.sp();
            code.target_uids = std::string(c.atom());
        }
        // Whatever else the code carries, up to its bracket.
        int depth = 0;
        // A bracket inside parentheses does not end the code. If the line ends first, the loop
        // stops too and the expect below reports the failure.
        while (!c.at_end() && !c.at_line_end() && !(c.peek() == ']' && depth == 0)) {
            if (c.peek() == '(') ++depth;
            if (c.peek() == ')') --depth;
            ++c.pos_;
        }
        (void)start;
        code.args.clear();
    }
    c.expect(']');
    return code;
}

// frame must be the same bytes the cursor runs over, because pos_ is used as an index into it.
StatusReply resp_text(Cursor& c, Status s, std::string_view frame) {
    StatusReply r;
    r.status = s;
    c.skip_spaces();
    if (c.peek() == '[') {
        std::size_t open = c.pos_ + 1;
        ++c.pos_;
        r.code = response_code(c);
        // The cursor stands just after the closing bracket, so one less is the bracket's index.
        // For "[UIDNEXT 42]", inside is "UIDNEXT 42" and args becomes "42", next to the number
        // already parsed.
        std::size_t close = c.pos_ - 1;
        // The code's raw arguments, for the codes not read above.
        std::string_view inside = frame.substr(open, close - open);
        auto sp = inside.find(' ');
        if (sp != std::string_view::npos) r.code->args = std::string(inside.substr(sp + 1));
        c.skip_spaces();
    }
    r.text = c.rest_of_line();
    return r;
}

// Consumes input only on a match, so untagged can go on testing other names from the same place.
std::optional<Status> status_word(Cursor& c) {
    if (c.accept_word("OK")) return Status::Ok;
    if (c.accept_word("NO")) return Status::No;
    if (c.accept_word("BAD")) return Status::Bad;
    if (c.accept_word("PREAUTH")) return Status::PreAuth;
    if (c.accept_word("BYE")) return Status::Bye;
    return std::nullopt;
}

Response untagged(Cursor& c, std::string_view frame) {
    Response r;
    // A leading digit marks the form "* 23 EXISTS", where the number comes before the word that
    // tells the kind.
    if (std::isdigit(static_cast<unsigned char>(c.peek()))) {
        std::uint32_t n = c.number();
        c.sp();
        if (c.accept_word("EXISTS")) {
            r.kind = Response::Kind::Exists;
        } else if (c.accept_word("RECENT")) {
            r.kind = Response::Kind::Recent;
        } else if (c.accept_word("EXPUNGE")) {
            r.kind = Response::Kind::Expunge;
        } else if (c.accept_word("FETCH")) {
            c.sp();
            r.kind = Response::Kind::Fetch;
            r.fetch = fetch_data(c, n);
        } else {
            r.kind = Response::Kind::Other;
            r.words.emplace_back(c.atom());
            c.rest_of_line();
        }
        r.number = n;
        c.line_end();
        return r;
    }
    if (auto s = status_word(c)) {
        r.kind = Response::Kind::Condition;
        r.status = resp_text(c, *s, frame);
        c.line_end();
        return r;
    }
    if (c.accept_word("CAPABILITY")) {
        r.kind = Response::Kind::Capability;
        while (c.accept(' ')) {
            // Tolerates a space before the line end, on which atom would fail. The similar loops
            // below do the same.
            if (c.at_line_end()) break;
            r.words.emplace_back(c.atom());
        }
    } else if (c.accept_word("LIST") || c.accept_word("LSUB") || c.accept_word("XLIST")) {
        r.kind = Response::Kind::List;
        c.sp();
        r.list.attributes = flag_list(c);
        c.sp();
        if (c.accept_word("NIL")) {
            r.list.delimiter.reset();
        } else {
            std::string d = c.quoted();
            // Measured after unescaping: a backslash delimiter arrives as two bytes between the
            // quotes and counts as one.
            if (d.size() != 1) c.fail("bad hierarchy delimiter");
            r.list.delimiter = d[0];
        }
        c.sp();
        r.list.name = c.astring();
        // LIST-EXTENDED data, not used.
        while (c.accept(' ')) {
            if (c.at_line_end()) break;
            c.skip_value();
        }
    } else if (c.accept_word("STATUS")) {
        r.kind = Response::Kind::Status;
        c.sp();
        r.mailbox_status.mailbox = c.astring();
        c.sp();
        Cursor::Nest n(c);
        c.expect('(');
        for (;;) {
            c.skip_spaces();
            if (c.accept(')')) break;
            std::string key = upper(c.atom());
            c.sp();
            // Keys are stored in capitals, and a repeated key keeps its last value.
            r.mailbox_status.items[key] = c.number64();
        }
    } else if (c.accept_word("SEARCH")) {
        r.kind = Response::Kind::Search;
        // "* SEARCH 2 84 (MODSEQ 917)" gives 2 and 84. A search without hits is valid and leaves
        // numbers empty.
        while (c.accept(' ')) {
            if (c.at_line_end()) break;
            if (c.peek() == '(') {  // (MODSEQ n)
                c.skip_value();
                continue;
            }
            r.numbers.push_back(c.number());
        }
    } else if (c.accept_word("FLAGS")) {
        r.kind = Response::Kind::Flags;
        c.sp();
        r.words = flag_list(c);
    } else if (c.accept_word("ENABLED")) {
        r.kind = Response::Kind::Enabled;
        while (c.accept(' ')) {
            if (c.at_line_end()) break;
            r.words.emplace_back(c.atom());
        }
    } else {
        r.kind = Response::Kind::Other;
        r.words.push_back(upper(c.atom()));
        // Unknown data: skipped value by value so literals are honoured.
        while (c.accept(' ')) {
            if (c.at_line_end()) break;
            c.skip_value();
        }
    }
    // The branches above must have used up their line by now; leftover data fails the parse
    // instead of being dropped.
    c.line_end();
    return r;
}

}  // namespace

// Both sides are folded, so "\noselect" from a server matches "\Noselect". The backslash is part
// of the name and must be passed in.
bool ListEntry::has_attribute(std::string_view a) const {
    for (const auto& x : attributes)
        if (upper(x) == upper(a)) return true;
    return false;
}

// Each pass handles one line, after stepping over the literal announced by the line before.
// Progress is kept as offsets, so the buffer may be reallocated between calls, but bytes must not
// be dropped from its front.
ResponseFramer::Outcome ResponseFramer::scan(std::string_view bytes) {
    for (;;) {
        if (literal_end_ > 0) {
            if (bytes.size() < literal_end_) return {State::NeedMore};
            // The response goes on after the literal's last byte. Moving line_start_ as well makes
            // max_line count afresh, without the literal's bytes.
            pos_ = line_start_ = literal_end_;
            literal_end_ = 0;
        }
        auto nl = bytes.find("\r\n", pos_);
        if (nl == std::string_view::npos) {
            if (bytes.size() - line_start_ > limits_.max_line)
                return {State::Error, 0, "line too long"};
            // Keeps the last byte for the next search, since it may be a CR whose LF has not come
            // yet.
            pos_ = bytes.size() > line_start_ ? bytes.size() - 1 : line_start_;
            return {State::NeedMore};
        }
        if (nl - line_start_ > limits_.max_line) return {State::Error, 0, "line too long"};
        bool bad = false;
        auto count = literal_count(bytes.substr(line_start_, nl - line_start_), bad);
        if (bad) return {State::Error, 0, "literal too large"};
        if (!count) return {State::Complete, nl + 2};
        if (*count > limits_.max_literal) return {State::Error, 0, "literal too large"};
        // For "* 1 FETCH (BODY[] {3}", CRLF, "abc)", CRLF, the first line end is at 21, so this is
        // 21 + 2 + 3 = 26, the closing parenthesis. The next pass finds CRLF at 27 and reports 29
        // bytes. Even {0} gives a value above zero, which the test for an awaited literal relies
        // on.
        literal_end_ = nl + 2 + static_cast<std::size_t>(*count);
    }
}

std::variant<Response, std::string> parse_response(std::string_view frame, const ParseLimits& limits) {
    Cursor c(frame, limits);
    try {
        if (c.accept('+')) {
            Response r;
            r.kind = Response::Kind::Continuation;
            // The space is optional, so a bare "+" line is accepted and gives an empty text.
            c.accept(' ');
            r.continuation = c.rest_of_line();
            c.line_end();
            return r;
        }
        if (c.accept('*')) {
            c.sp();
            return untagged(c, frame);
        }
        // Any other first byte begins a tag, which is returned as the server sent it. A status
        // word must follow, or the parse fails.
        std::string tag(c.atom());
        c.sp();
        auto s = status_word(c);
        if (!s) c.fail("expected a status");
        Response r;
        r.kind = Response::Kind::Tagged;
        r.tag = std::move(tag);
        r.status = resp_text(c, *s, frame);
        c.line_end();
        return r;
    } catch (const ParseError& e) {
        return std::string(e.what());
    }
}

}  // namespace velta::imap
