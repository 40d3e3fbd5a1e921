/*
 * Turns one raw message into a delivery report, or into nothing when it names no recipient or no
 * original message. parse_delivery_status_report walks the MIME parts and gathers ids, recipients,
 * the last attempt time and the plain text in one WalkState. The prose reading runs only after
 * that walk, when no recipient was found and the outer type is not multipart/report. The
 * original's id is then picked from several sources in falling order of preference. The part
 * readers keep no state of their own between calls, so results depend on the order of the parts.
 */
#include "mail/delivery/delivery_status.h"

#include <array>

#include "core/ascii_case.h"
#include "core/message_id.h"
#include "mail/imap/header_helpers.h"
#include "message/mail_kind.h"
#include "mail/mime/line_helpers.h"
#include "mail/mime/parsed_message.h"
#include "mail/receipts/report_text.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Full lower-casing; ASCII text (nearly every address) skips ICU.
std::string lower_text(std::string_view s) {
    // The cast matters where plain char is signed: a byte such as 0xC3 would be negative there,
    // never reach 0x80, and send non-ASCII text down the ASCII path.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return unicode_lower(s);
    return ascii_lower(s);
}
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The comparison is case-sensitive and the callers pass lower-case names. With a repeated field
// the first one wins; the pointer holds only while the group is unchanged.
const ReportField* find_field(const std::vector<ReportField>& group, std::string_view name) {
    for (const auto& f : group)
        if (f.name == name) return &f;
    return nullptr;
}

// A run of whitespace is only remembered, and written as one space when another character follows.
// Leading and trailing runs therefore vanish: " a \t b " becomes "a b".
std::string collapse_spaces(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (is_ascii_space(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Only the class digit counts: "5.1.1" gives "failed", "4.4.7" gives "delayed". Any other first
// character gives no action, and the callers then drop the entry.
std::optional<std::string> action_from_status(std::string_view status) {
    if (status.empty()) return std::nullopt;
    switch (status.front()) {
        case '2': return "delivered";
        case '5': return "failed";
        case '4': return "delayed";
        default: return std::nullopt;
    }
}

// The first entry for a recipient wins and later ones are dropped whole, not merged. The
// comparison is exact, so callers lower-case the address beforehand.
void add_unique(std::vector<RecipientStatus>& list, RecipientStatus entry) {
    for (const auto& e : list)
        if (e.recipient == entry.recipient) return;
    list.push_back(std::move(entry));
}

// The words are views into the text, which has to outlive them. Trailing whitespace leaves an
// empty last word, which the length test discards.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Accepts only the SMTP failure classes: "550" and "421" pass, while "250" and "5500" do not.
bool is_reply_code(std::string_view w) {
    return w.size() == 3 && (w[0] == '4' || w[0] == '5') && is_digit(w[1]) && is_digit(w[2]);
}

// What the walk over the parts has gathered so far. For both ids and the attempt time the first
// value found is kept.
struct WalkState {
    std::string plain;
    std::optional<std::string> attached_id;
    // Kept as the status part wrote it; brackets come off, and a missing "@" rules it out, only
    // when the id is chosen.
    std::optional<std::string> report_id;
    std::optional<std::int64_t> last_attempt;
    std::vector<RecipientStatus> recipients;
};

// Overwrites attached_id without looking, so the caller calls it only while that is unset. The
// first Message-ID line settles the matter, even when no id can be parsed from it.
void read_attached_headers(std::string_view text, WalkState& st) {
    const std::string unfolded = unfold_report_text(text);
    for (std::string_view line : report_lines(unfolded)) {
        // An empty line ends the headers; going on would let a body line that looks like a
        // Message-ID pass for one.
        if (line.empty()) break;
        auto f = split_field_line(line);
        if (!f || f->name != "message-id") continue;
        auto ids = imap::parse_message_ids(f->value);
        if (!ids.empty()) st.attached_id = ids.front();
        return;
    }
}

void read_status_part(std::string_view text, WalkState& st) {
    const std::string lf = crlf_to_lf(text);
    std::vector<RecipientStatus> entries;
    std::optional<std::string> part_id;
    std::size_t pos = 0;
    while (pos <= lf.size()) {
        const std::size_t cut = lf.find("\n\n", pos);
        const std::string_view raw_group(lf.data() + pos, (cut == std::string::npos ? lf.size() : cut) - pos);
        // Past the last group the position goes beyond the length, which ends the loop. For 10
        // bytes with a cut at 4, the groups are 0 to 4 and 6 to 10, then the position is 11.
        pos = cut == std::string::npos ? lf.size() + 1 : cut + 2;
        const std::string unfolded = unfold_report_text(raw_group);
        std::vector<ReportField> group;
        for (std::string_view line : report_lines(unfolded))
            if (auto f = split_field_line(line)) group.push_back(std::move(*f));
        // The first group that has either field supplies the id; within one group the envelope id
        // is preferred.
        if (!part_id) {
            if (const auto* f = find_field(group, "original-envelope-id")) part_id = f->value;
            else if (const auto* x = find_field(group, "x-original-message-id")) part_id = x->value;
        }
        const ReportField* who = find_field(group, "final-recipient");
        if (!who) who = find_field(group, "original-recipient");
        if (!who) continue;
        const std::string recipient = strip_type_prefix(who->value);
        // A recipient without "@", such as a local user name, cannot be matched to a mail address
        // and is passed over.
        if (recipient.find('@') == std::string::npos) continue;
        std::optional<std::string> diagnostic;
        if (const auto* d = find_field(group, "diagnostic-code")) {
            std::string cleaned = collapse_spaces(strip_type_prefix(d->value));
            if (!cleaned.empty()) diagnostic = std::move(cleaned);
        }
        std::optional<std::string> status;
        if (const auto* s = find_field(group, "status")) status = extract_status_code(s->value);
        // The Status field has priority; a diagnostic like "550 5.1.1 User unknown" fills in
        // "5.1.1" when that field is absent or holds no code.
        if (!status && diagnostic) status = extract_status_code(*diagnostic);
        std::optional<std::string> action;
        // An explicit Action beats the one the status implies and is kept as any lower-cased word,
        // so values beyond delivered, failed and delayed can reach the report.
        if (const auto* a = find_field(group, "action")) action = ascii_lower(a->value);
        else if (status) action = action_from_status(*status);
        if (!action) continue;
        add_unique(entries, RecipientStatus{lower_text(recipient), *action, status.value_or(""), diagnostic});
    }
    if (!st.report_id && part_id) st.report_id = part_id;
    if (!st.last_attempt) {
        // Searches the whole part, not one group, because the date belongs to the report and not
        // to a recipient. A date that does not parse is passed over and the next one tried.
        for (std::string_view line : report_lines(lf)) {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            if (!ascii_iequals(trim_unicode_space(line.substr(0, colon)), "last-attempt-date")) continue;
            if (auto d = parse_rfc5322_date(trim_unicode_space(line.substr(colon + 1)))) {
                st.last_attempt = d->unix_seconds;
                break;
            }
        }
    }
    for (auto& e : entries) add_unique(st.recipients, std::move(e));
}

// A bounce written for people: status, action and diagnostic from the text
// above the quoted original, recipients from the addresses in it.
void read_plain_bounce(const std::string& plain, WalkState& st) {
    const std::string lf = crlf_to_lf(plain);
    // Only text above the quoted original is read, otherwise the sender and other addressees in
    // the quoted headers would be taken for failed recipients. The view points into lf.
    const std::string_view head = std::string_view(lf).substr(0, find_quoted_original(lf));
    const std::string lower = lower_text(head);
    std::optional<std::string> status = extract_status_code(head);
    if (!status) {
        // Without an enhanced code, a bare reply code is widened: "550" or "550-" becomes "5.0.0",
        // "450:" becomes "4.0.0". Only the class digit carries over.
        for (std::string_view w : split_words(head)) {
            while (!w.empty() && (w.back() == ':' || w.back() == '-')) w.remove_suffix(1);
            if (is_reply_code(w)) {
                status = std::string(1, w[0]) + ".0.0";
                break;
            }
        }
    }
    std::optional<std::string> action;
    if (status) {
        action = action_from_status(*status);
    } else {
        static constexpr std::array<std::string_view, 5> kDelayed = {"delayed", "will keep trying", "will be retried",
                                                                     "still trying", "temporary"};
        static constexpr std::array<std::string_view, 6> kFailed = {"permanent", "could not be delivered",
                                                                    "wasn't able to deliver", "failed",
                                                                    "undeliverable", "unable to deliver"};
        // The delay phrases are tried first, so "temporary problem, delivery failed" counts as
        // "delayed". The failure phrases apply only when none of them matched.
        for (auto p : kDelayed)
            if (!action && lower.find(p) != std::string::npos) action = "delayed";
        for (auto p : kFailed)
            if (!action && lower.find(p) != std::string::npos) action = "failed";
    }
    // With neither a code nor a known phrase nothing is recorded, so ordinary mail that merely
    // mentions addresses yields no report.
    if (!action) return;
    std::optional<std::string> diagnostic;
    for (std::string_view line : report_lines(head)) {
        const std::string_view t = trim_unicode_space(line);
        const auto words = split_words(t);
        // A status widened from "550" is usually not in the text literally, so a line that starts
        // with a reply code counts as well. Only the first matching line is kept.
        if ((status && t.find(*status) != std::string_view::npos) || (!words.empty() && is_reply_code(words.front()))) {
            if (!t.empty()) diagnostic = std::string(t);
            break;
        }
    }
    std::string_view rest = head;
    auto is_cut = [](char c) {
        return is_ascii_space(c) || c == '"' || c == '(' || c == ')' || c == ',' || c == ';' || c == '<' || c == '>' ||
               c == '[' || c == ']';
    };
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_cut(rest[i])) ++i;
        const std::size_t start = i;
        while (i < rest.size() && !is_cut(rest[i])) ++i;
        std::string_view piece = rest.substr(start, i - start);
        while (!piece.empty() && (piece.front() == '\'' || piece.front() == '.' || piece.front() == ':'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == '\'' || piece.back() == '.' || piece.back() == ':'))
            piece.remove_suffix(1);
        if (piece.empty()) continue;
        const std::string address = lower_text(piece);
        const std::size_t at = address.find('@');
        // Requires a character before "@" and a dot after it, so "@example.org" and
        // "user@localhost" are dropped.
        if (at == std::string::npos || at == 0 || address.find('.', at) == std::string::npos) continue;
        // The reporting system often names its own address in the text; it is not a recipient.
        if (is_mailer_daemon_address(address)) continue;
        add_unique(st.recipients, RecipientStatus{address, *action, status.value_or(""), diagnostic});
    }
}

std::optional<std::string> quoted_message_id(const std::string& plain) {
    const std::string_view tail = std::string_view(plain).substr(find_quoted_original(plain));
    const std::string unfolded = unfold_report_text(tail);
    for (std::string_view line : report_lines(unfolded)) {
        while (!line.empty() && (line.front() == '>' || line.front() == ' ')) line.remove_prefix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!ascii_iequals(trim_unicode_space(line.substr(0, colon)), "message-id")) continue;
        auto ids = imap::parse_message_ids(line.substr(colon + 1));
        if (!ids.empty()) return ids.front();
    }
    return std::nullopt;
}

}  // namespace

// Tries each 2, 4 or 5 as the start of class.subject.detail, the latter two of one to three
// digits. In "550 5.1.1 User" the fives of "550" fail, having no dot after them or a digit before
// them, and "5.1.1" is returned.
std::optional<std::string> extract_status_code(std::string_view text) {
    auto digits = [&](std::size_t from) {
        std::size_t n = 0;
        while (from + n < text.size() && is_digit(text[from + n])) ++n;
        return n;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '2' && c != '4' && c != '5') continue;
        if (i > 0 && (is_digit(text[i - 1]) || text[i - 1] == '.')) continue;
        std::size_t p = i + 1;
        if (p >= text.size() || text[p] != '.') continue;
        const std::size_t a = digits(p + 1);
        if (a < 1 || a > 3) continue;
        p += 1 + a;
        if (p >= text.size() || text[p] != '.') continue;
        const std::size_t b = digits(p + 1);
        if (b < 1 || b > 3) continue;
        p += 1 + b;
        if (p < text.size()) {
            if (is_digit(text[p])) continue;
            if (text[p] == '.' && p + 1 < text.size() && is_digit(text[p + 1])) continue;
        }
        return std::string(text.substr(i, p - i));
    }
    return std::nullopt;
}

std::string strip_type_prefix(std::string_view value) {
    const std::size_t semi = value.find(';');
    std::string_view v = trim_unicode_space(semi == std::string_view::npos ? value : value.substr(semi + 1));
    while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
    return std::string(v);
}

// The offset is that of the start of the matching line, so callers can split the text there with
// nothing cut in half. When no line matches, the head is everything and the tail is empty.
std::size_t find_quoted_original(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kStarts = {"return-path:", "received:", "message-id:", "from:",
                                                                "date:"};
    static constexpr std::array<std::string_view, 6> kContains = {"below this line",        "copy of the message",
                                                                  "original message",       "message d'origine",
                                                                  "ursprüngliche nachricht", "headers of the message"};
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
        const std::string t = ascii_lower(trim_unicode_space(line));
        for (auto s : kStarts)
            if (t.starts_with(s)) return pos;
        for (auto s : kContains)
            if (t.find(s) != std::string::npos) return pos;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return text.size();
}

std::optional<DeliveryStatusReport> parse_delivery_status_report(std::string_view raw, const Clock& clock) {
    auto m = parse_message(raw);
    if (!m) return std::nullopt;
    WalkState st;
    for (const auto& part : m->parts) {
        const std::string type = part.content_type ? part.content_type->type : std::string();
        const std::string sub = part.content_type ? part.content_type->subtype.value_or("") : std::string();
        // An attached message supplies only its id; its own parts are not read here as report
        // text.
        if (part.kind == BodyKind::Message) {
            if (!st.attached_id && part.message)
                if (auto id = part.message->message_id(); id && !id->empty()) st.attached_id = *id;
            continue;
        }
        if (part.kind == BodyKind::Html || part.kind == BodyKind::Multipart) continue;
        // Declared outside the conditional because the view below may point into it.
        std::string converted;
        if (part.kind != BodyKind::Text) converted = part_text(part.content);
        const std::string_view text = part.kind == BodyKind::Text ? std::string_view(part.content) : converted;
        // A part without a content type counts as plain text, the MIME default.
        if ((type.empty() && sub.empty()) || (type == "text" && sub == "plain")) {
            st.plain += text;
            // Keeps the last line of one part from running into the first line of the next.
            st.plain += '\n';
        } else if ((type == "text" && sub == "rfc822-headers") || (type == "message" && sub == "rfc822") ||
                   (type == "message" && sub == "rfc822-headers")) {
            if (!st.attached_id) read_attached_headers(text, st);
        } else if (type == "message" && (sub == "delivery-status" || sub == "global-delivery-status")) {
            read_status_part(text, st);
        }
    }
    const bool is_report = m->parts.front().content_type && m->parts.front().content_type->is("multipart", "report");
    // A multipart/report without readable recipients ends with no result here, rather than having
    // its prose guessed at.
    if (st.recipients.empty() && !is_report) read_plain_bounce(st.plain, st);
    if (st.recipients.empty()) return std::nullopt;

    std::optional<std::string> id = st.attached_id;
    if (!id && st.report_id) {
        std::string_view v = trim_unicode_space(*st.report_id);
        while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
        // An envelope id may be any token, so it serves as a message id only when it contains "@".
        if (v.find('@') != std::string_view::npos) id = std::string(v);
    }
    if (!id) {
        const auto irt = m->in_reply_to();
        // The last In-Reply-To id is taken when there are several.
        if (!irt.empty()) id = irt.back();
    }
    if (!id) id = quoted_message_id(st.plain);
    if (!id) return std::nullopt;
    DeliveryStatusReport out;
    out.original_message_id = normalize_message_id(*id);
    // Checked again after normalising, since an id can shrink to nothing and the key must not be
    // empty.
    if (out.original_message_id.empty()) return std::nullopt;
    out.recipients = std::move(st.recipients);
    // The attempt time is closest to the event, then the report's own Date; the clock is read only
    // when both are missing.
    if (st.last_attempt) out.at = *st.last_attempt;
    else if (auto d = m->date()) out.at = d->unix_seconds;
    else out.at = clock.unix_seconds();
    return out;
}

}  // namespace velta::mail
