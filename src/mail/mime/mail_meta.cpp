/*
 * Derives the facts about a message that go beyond its body: sender, reply addresses, mailing
 * list, priority, expiry, time zone and language. extract_mail_meta drives it, reading header
 * fields from a ParsedMessage and passing their text to one small reader per kind of field. A
 * reader that finds nothing usable returns none or leaves its output alone, so one bad field does
 * not affect the others. Authentication results differ in that they depend on the order of the
 * header fields, not only on their text.
 */
#include "mail/mime/mail_meta.h"

#include "mail/mime/domain_display.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/text_cleaners.h"
#include "text/unicode_text.h"
#include "message/auth_results.h"
#include "message/own_provider_auth_results.h"
#include "core/ascii_case.h"

namespace velta::mail {
namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Flattens groups and single mailboxes into one list, in order, and drops members without an
// address.
std::vector<EmailAddress> usable(const AddressList& list) {
    std::vector<EmailAddress> out;
    for (const auto& e : list)
        for (const auto& m : e.members)
            if (auto a = meta_address_from_parsed(m)) out.push_back(std::move(*a));
    return out;
}

// True if removing white space changes the text, wherever in it the white space stands.
bool has_white(std::string_view s) { return remove_whitespace(s) != s; }

// The result ends before the first character from stops; with none of them present it is the whole
// trimmed text.
std::string_view first_word(std::string_view s, std::string_view stops) {
    s = trim_unicode_space(s);
    return s.substr(0, s.find_first_of(stops));
}

// The "<...>" entries of a list header, in order; a "<" without ">" ends them.
std::vector<std::string_view> bracket_entries(std::string_view v) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (true) {
        const auto lt = v.find('<', i);
        if (lt == std::string_view::npos) break;
        const auto gt = v.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        out.push_back(trim_unicode_space(v.substr(lt + 1, gt - lt - 1)));
        i = gt + 1;
    }
    return out;
}

// Takes "Name <id>" or a bare id. The first "<" and the last ">" delimit the id. The two outputs
// are independent: an id with white space inside is refused, while the name found before it is
// still set.
void read_list_id(std::string_view text, std::optional<std::string>& id, std::optional<std::string>& name) {
    text = trim_unicode_space(text);
    const auto lt = text.find('<');
    const auto gt = text.rfind('>');
    std::string candidate;
    if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
        std::string n(trim_unicode_space(text.substr(0, lt)));
        // Encoded words are decoded before the quotes are stripped, so quotes that only appear
        // after decoding go too.
        n = std::string(trim_unicode_space(decode_header_text(n)));
        std::string_view nv = n;
        while (!nv.empty() && nv.front() == '"') nv.remove_prefix(1);
        while (!nv.empty() && nv.back() == '"') nv.remove_suffix(1);
        nv = trim_unicode_space(nv);
        if (!nv.empty()) name = std::string(nv);
        candidate = std::string(trim_unicode_space(text.substr(lt + 1, gt - lt - 1)));
    } else {
        candidate = std::string(text);
    }
    if (!candidate.empty() && !has_white(candidate)) id = std::move(candidate);
}

std::optional<std::string> read_list_post(std::string_view text) {
    for (auto entry : bracket_entries(text)) {
        if (entry.size() <= 7 || !ascii_iequals(entry.substr(0, 7), "mailto:")) continue;
        std::string_view addr = entry.substr(7);
        addr = trim_unicode_space(addr.substr(0, addr.find('?')));
        if (addr.find('@') == std::string_view::npos) return std::nullopt;
        return std::string(addr);
    }
    return std::nullopt;
}

std::optional<std::string> read_list_archive(std::string_view text) {
    for (auto entry : bracket_entries(text))
        if (entry.starts_with("https://") || entry.starts_with("http://")) return std::string(entry);
    return std::nullopt;
}

// Only the first tag of a comma-separated list counts: "en-US, de" gives "en-us". The tag is
// checked part by part, and one bad part rejects all of it. A missing header is read as empty text
// and gives none.
std::optional<std::string> read_language(const std::optional<std::string>& header) {
    std::string_view v = header ? std::string_view(*header) : std::string_view();
    const std::string tag = lower_ascii(trim_unicode_space(v.substr(0, v.find(','))));
    if (tag.empty()) return std::nullopt;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const auto dash = tag.find('-', start);
        const std::string_view sub = std::string_view(tag).substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        if (first) {
            if (sub.size() < 2 || sub.size() > 3) return std::nullopt;
            for (char c : sub)
                if (c < 'a' || c > 'z') return std::nullopt;
        } else {
            // An empty part comes from a doubled or trailing dash, as in "en-".
            if (sub.empty() || sub.size() > 8) return std::nullopt;
            for (char c : sub)
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
        }
        first = false;
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return tag;
}

// A none result has two meanings, and decided tells them apart: "normal" is a known answer that
// ends the search, while an unknown word lets the caller try the next header. decided is only ever
// set to true here, so the caller must start it at false.
std::optional<std::string> word_priority(const std::optional<std::string>& header, std::string_view high,
                                         std::string_view low, bool& decided) {
    if (!header) return std::nullopt;
    // The stops cut off a parameter or comment, so "High (important)" is read as "high".
    const std::string w = lower_ascii(first_word(*header, "; ("));
    if (w == high) { decided = true; return std::string("high"); }
    if (w == low) { decided = true; return std::string("low"); }
    if (w == "normal") decided = true;
    return std::nullopt;
}

}  // namespace

// Returns "high", "low" or none, not a yes or no. Importance is asked first, then Priority, then
// X-Priority, and the first recognised word ends the search: "Importance: normal" gives none even
// beside "X-Priority: 1".
std::optional<std::string> is_high_priority(const std::optional<std::string>& importance,
                                            const std::optional<std::string>& priority,
                                            const std::optional<std::string>& x_priority) {
    bool decided = false;
    if (auto p = word_priority(importance, "high", "low", decided); p || decided) return p;
    if (auto p = word_priority(priority, "urgent", "non-urgent", decided); p || decided) return p;
    if (!x_priority) return std::nullopt;
    const std::string_view x = trim_unicode_space(*x_priority);
    if (x.empty()) return std::nullopt;
    // Only the first character is read, so "1 (Highest)" counts as high. "3" falls through to
    // none.
    if (x.front() == '1' || x.front() == '2') return std::string("high");
    if (x.front() == '4' || x.front() == '5') return std::string("low");
    return std::nullopt;
}

// The address is required and the name optional: a blank address gives none, a blank name just
// leaves name unset.
std::optional<EmailAddress> meta_address_from_parsed(const ParsedAddress& a) {
    if (!a.address) return std::nullopt;
    const std::string_view addr = trim_unicode_space(*a.address);
    if (addr.empty()) return std::nullopt;
    EmailAddress out{std::nullopt, std::string(addr)};
    if (a.name) {
        const std::string_view n = trim_unicode_space(*a.name);
        if (!n.empty()) out.name = std::string(n);
    }
    return out;
}

std::vector<EmailAddress> address_list_header(const ParsedMessage& m, std::string_view name) {
    for (const auto& h : m.headers) {
        if (!ascii_iequals(h.name, name)) continue;
        const AddressList list = parse_address_list(h.raw_value);
        // The first field that parses to any entry decides, even if usable then drops every one of
        // them. Fields that parse to nothing are passed over.
        if (!list.empty()) return usable(list);
    }
    return {};
}

// Walks the fields from the top and collects the Received lines met before the first readable
// Authentication-Results. Those hops and the header's own server id decide whether it is accepted.
// A refusal ends the search, so a field further down is not used in its place.
std::optional<AuthResults> trusted_auth_results(const std::vector<HeaderField>& headers) {
    std::vector<std::string> received_above;
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, "Received")) {
            // The one-element list limits the lookup to this field; with the full list, the same
            // name could be answered from another field.
            if (auto v = raw_header_text({h}, "Received")) received_above.push_back(std::move(*v));
            continue;
        }
        if (!ascii_iequals(h.name, "Authentication-Results")) continue;
        auto text = raw_header_text({h}, "Authentication-Results");
        if (!text) continue;
        AuthResults results = search::parse_authentication_results(*text);
        // Below a hop of another provider the header may be one the sender wrote.
        if (!search::auth_results_above_foreign_hops(results.authserv_id, received_above)) return std::nullopt;
        return results;
    }
    return std::nullopt;
}

MailMeta extract_mail_meta(const ParsedMessage& m) {
    MailMeta meta;
    std::optional<EmailAddress> from;
    // Takes the first member of the first entry that has members, so empty groups are passed over.
    // If that member has no usable address, from stays empty and no later author replaces it.
    for (const auto& e : m.from()) {
        for (const auto& a : e.members) {
            from = meta_address_from_parsed(a);
            break;
        }
        if (!e.members.empty()) break;
    }
    const auto senders = usable(m.address_header("Sender"));
    // A sender is kept only when it adds something: one whose address equals the From address,
    // ignoring ASCII case, is left out. Without a From address it is kept.
    if (!senders.empty() && !(from && ascii_iequals(senders.front().addr, from->addr))) meta.sender = senders.front();
    meta.auth = trusted_auth_results(m.headers);
    meta.reply_to = usable(m.address_header("Reply-To"));
    meta.followup_to = address_list_header(m, "Mail-Followup-To");
    meta.mail_reply_to = address_list_header(m, "Mail-Reply-To");

    ListInfo list;
    if (auto v = first_header_text(m, "List-Id")) read_list_id(*v, list.id, list.name);
    if (auto v = first_header_text(m, "List-Post")) list.post = read_list_post(*v);
    if (auto v = first_header_text(m, "List-Archive")) list.archive = read_list_archive(*v);
    // A name or archive link alone does not make a list message; an id or a post address is
    // needed.
    if (list.id || list.post) meta.list = std::move(list);

    meta.priority = is_high_priority(first_header_text(m, "Importance"), first_header_text(m, "Priority"),
                                     first_header_text(m, "X-Priority"));
    if (auto v = first_header_text(m, "Expires")) {
        const std::string_view t = trim_unicode_space(*v);
        if (!t.empty())
            if (auto d = parse_rfc5322_date(t)) meta.expires = d->unix_seconds;
    }
    // A zone marked unknown, as parse_rfc5322_date does for "-0000", sets no offset, since its 0
    // would read as UTC local time.
    if (auto d = m.date(); d && !d->unknown_zone) meta.tz_offset = d->offset_minutes;
    if (from) meta.from_domain = domain_display(from->addr);
    // Two From or Sender fields: readers may disagree on which one counts.
    if (from && (header_count(m.headers, "From") > 1 || header_count(m.headers, "Sender") > 1)) {
        const auto at = from->addr.rfind('@');
        std::string shown = meta.from_domain ? meta.from_domain->shown
                                             : at == std::string::npos ? from->addr : lower_ascii(from->addr.substr(at + 1));
        meta.from_domain = DomainDisplay{std::move(shown), true};
    }
    meta.language = read_language(first_header_text(m, "Content-Language"));
    return meta;
}

}  // namespace velta::mail
