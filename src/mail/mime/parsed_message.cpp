/*
 * Answers queries about a parsed message straight from its stored header fields and parts,
 * computing each result anew on every call. Names match without regard to ASCII case, and the
 * first matching field decides, so later duplicates are ignored; header_count lets a caller notice
 * them. The body accessors follow the first position in the text or HTML list and give none if it
 * is missing or out of range.
 */
#include "mail/mime/parsed_message.h"

#include "mail/mime/encoded_words.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"
#include "storage/search_text.h"
#include "core/ascii_case.h"

namespace velta::mail {
namespace {

// Message identifiers of a header: every "<...>" run, else the words.
std::vector<std::string> message_ids(std::string_view v) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // Once one closed pair is seen, words outside brackets are dropped: "<a@x> junk <b@y>" gives
    // a@x and b@y, and "<> junk" gives nothing. An unclosed "<a@x" alone falls back to words and
    // keeps its bracket.
    bool bracketed = false;
    while (true) {
        const auto lt = v.find('<', i);
        if (lt == std::string_view::npos) break;
        const auto gt = v.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        bracketed = true;
        std::string_view id = trim_unicode_space(v.substr(lt + 1, gt - lt - 1));
        if (!id.empty()) out.emplace_back(id);
        i = gt + 1;
    }
    if (bracketed) return out;
    std::size_t p = 0;
    while (p < v.size()) {
        while (p < v.size() && (v[p] == ' ' || v[p] == '\t' || v[p] == ',')) ++p;
        std::size_t e = p;
        while (e < v.size() && v[e] != ' ' && v[e] != '\t' && v[e] != ',') ++e;
        if (e > p) out.emplace_back(v.substr(p, e - p));
        p = e;
    }
    return out;
}

}  // namespace

// The pointer refers into params, so it lasts only as long as they are unchanged. Null means
// absent, while a parameter with an empty value gives a pointer to an empty string.
const std::string* MimeType::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (ascii_iequals(k, name)) return &v;
    return nullptr;
}

// A type without a subtype matches nothing.
bool MimeType::is(std::string_view t, std::string_view sub) const {
    return ascii_iequals(type, t) && subtype && ascii_iequals(*subtype, sub);
}

std::optional<std::string> raw_header_text(const std::vector<HeaderField>& headers, std::string_view name) {
    for (const auto& h : headers) {
        // A field that is not valid UTF-8 is passed over, so a later one of the same name can
        // still answer.
        if (!ascii_iequals(h.name, name) || !is_valid_utf8_text(h.raw_value)) continue;
        std::string out;
        std::string_view rest = h.raw_value;
        while (true) {
            const auto brk = rest.find_first_of("\r\n");
            const std::string_view piece = trim_unicode_space(rest.substr(0, brk));
            // CR and LF each end a piece, so the empty one between them is skipped: "a\r\n\tb"
            // becomes "a b". A blank field gives an empty string, not none.
            if (!piece.empty()) {
                if (!out.empty()) out.push_back(' ');
                out.append(piece);
            }
            if (brk == std::string_view::npos) break;
            rest.remove_prefix(brk + 1);
        }
        return out;
    }
    return std::nullopt;
}

std::size_t header_count(const std::vector<HeaderField>& headers, std::string_view name) {
    std::size_t n = 0;
    for (const auto& h : headers) n += ascii_iequals(h.name, name);
    return n;
}

AddressList ParsedMessage::address_header(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return parse_address_list(h.raw_value);
    return {};
}

AddressList ParsedMessage::from() const { return address_header("From"); }
AddressList ParsedMessage::to() const { return address_header("To"); }
AddressList ParsedMessage::cc() const { return address_header("Cc"); }

std::optional<std::string> ParsedMessage::subject() const {
    for (const auto& h : headers) {
        if (!ascii_iequals(h.name, "Subject")) continue;
        std::string unfolded;
        // Dropping just the line breaks keeps the white space that begins a folded line:
        // "Hello\r\n world" becomes "Hello world".
        for (char c : h.raw_value)
            if (c != '\r' && c != '\n') unfolded.push_back(c);
        return decode_header_text(unfolded);
    }
    return std::nullopt;
}

std::optional<ParsedDate> ParsedMessage::date() const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, "Date")) return parse_rfc5322_date(utf8_lossy(h.raw_value));
    return std::nullopt;
}

std::optional<std::string> ParsedMessage::message_id() const {
    for (const auto& h : headers) {
        if (!ascii_iequals(h.name, "Message-ID")) continue;
        auto ids = message_ids(utf8_lossy(h.raw_value));
        // An identifier field that is present but empty ends the search; a second Message-ID is
        // not tried.
        if (ids.empty()) return std::nullopt;
        return ids.front();
    }
    return std::nullopt;
}

std::vector<std::string> ParsedMessage::references() const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, "References")) return message_ids(utf8_lossy(h.raw_value));
    return {};
}

std::vector<std::string> ParsedMessage::in_reply_to() const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, "In-Reply-To")) return message_ids(utf8_lossy(h.raw_value));
    return {};
}

std::optional<std::string> ParsedMessage::body_text() const {
    if (text_body.empty() || text_body.front() >= parts.size()) return std::nullopt;
    const MessagePart& p = parts[text_body.front()];
    // Renders from the part's content, so it has to be called before that content is moved out, an
    // order bodies_of keeps.
    if (p.kind == BodyKind::Html) return storage::html_to_plain_text(p.content);
    return p.content;
}

std::optional<std::string> ParsedMessage::body_html() const {
    if (html_body.empty() || html_body.front() >= parts.size()) return std::nullopt;
    // Returns the content whatever the part's kind, which may be plain text; bodies_of checks for
    // text/html before relying on it.
    return parts[html_body.front()].content;
}

}  // namespace velta::mail
