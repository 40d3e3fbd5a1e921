#include "mail/outgoing/reactions_mail.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <ctime>

#include "core/message_id.h"
#include "core/ui_language.h"
#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/message_id.h"
#include "mail/outgoing/mime_random.h"
#include "mail/outgoing/transfer_encoding.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

// Code points of a UTF-8 text; invalid sequences read as U+FFFD.
std::vector<UChar32> code_points(std::string_view s) {
    std::vector<UChar32> out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::int32_t n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

void append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
}

bool is_emoji_char(UChar32 c) {
    return c == 0xA9 || c == 0xAE || c == 0x203C || c == 0x2049 || c == 0x20E3 || c == 0x2122 || c == 0x2139 ||
           (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) ||
           c == 0x2934 || c == 0x2935 || (c >= 0x2B00 && c <= 0x2BFF) || c == 0x3030 || c == 0x303D ||
           c == 0x3297 || c == 0x3299 || (c >= 0x1F000 && c <= 0x1FAFF);
}

bool is_regional(UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

std::string reply_subject(const std::optional<std::string>& subject) {
    const std::string s = subject.value_or("");
    if (auto colon = s.find(':'); colon != std::string::npos) {
        const std::string head = unicode_lower(trim_unicode_space(std::string_view(s).substr(0, colon)));
        for (std::string_view p : {"re", "aw", "sv", "ref", "antw", "réf"})
            if (head == p) return s;
    }
    return "Re: " + s;
}

std::string quote_of(const std::optional<std::string>& body) {
    std::string joined;
    std::string_view rest = body ? std::string_view(*body) : std::string_view();
    while (!rest.empty() || joined.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = trim_unicode_space(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.front() != '>') {
            if (!joined.empty()) joined += ' ';
            joined += line;
        }
        if (rest.empty()) break;
    }
    const auto cps = code_points(joined);
    if (cps.size() <= kReactionQuoteChars) return joined;
    std::string cut;
    for (std::size_t i = 0; i < kReactionQuoteChars; ++i) append_utf8(cut, cps[i]);
    return cut + "\xE2\x80\xA6";
}

bool holds_any(std::string_view s, std::string_view bytes) { return s.find_first_of(bytes) != std::string_view::npos; }

}  // namespace

LocalTime local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {static_cast<std::int64_t>(now), static_cast<std::int32_t>(tm.tm_gmtoff / 60)};
}

std::string rfc2822_local_date(const LocalTime& t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t shifted = static_cast<std::time_t>(t.unix + std::int64_t{t.offset_minutes} * 60);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    const int off = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       t.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
}

bool is_emoji_token(std::string_view text) {
    const auto cps = code_points(text);
    if (cps.size() > kMaxEmojiTokenChars) return false;
    for (UChar32 c : cps)
        if (is_emoji_char(c)) return true;
    return false;
}

std::vector<std::string> split_emoji_tokens(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    std::size_t regionals = 0;
    bool after_joiner = false;
    bool open = false;
    for (UChar32 c : code_points(line)) {
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (open) tokens.push_back(std::move(current));
            current.clear();
            open = false;
            regionals = 0;
            after_joiner = false;
            continue;
        }
        const bool continues = open && (c == 0x200D || c == 0x20E3 || c == 0xFE0E || c == 0xFE0F ||
                                        (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
                                        after_joiner || (is_regional(c) && regionals % 2 == 1));
        if (!continues) {
            if (open) tokens.push_back(std::move(current));
            current.clear();
            regionals = 0;
            open = true;
        }
        append_utf8(current, c);
        if (is_regional(c)) ++regionals;
        after_joiner = c == 0x200D;
    }
    if (open) tokens.push_back(std::move(current));
    return tokens;
}

Result<ReactionMail> build_reaction_mail(const Account& account, const EmailDetail& target,
                                         const std::vector<std::string>& emoji, const LocalTime& when) {
    const bool emoji_ok = !emoji.empty() && emoji.size() <= kMaxReactionEmoji &&
                          std::all_of(emoji.begin(), emoji.end(), [](const std::string& e) { return is_emoji_token(e); });
    if (!emoji_ok)
        return AppError::invalid(std::string(localized("réaction invalide", "invalid reaction", "ungültige Reaktion")));
    const std::string to(trim_unicode_space(target.from ? std::string_view(target.from->addr) : std::string_view()));
    if (to.empty() || to.find('@') == std::string::npos || holds_any(to, "<>\r\n"))
        return AppError::invalid(
            std::string(localized("expéditeur du message illisible", "unreadable sender", "Absender nicht lesbar")));
    const std::string target_id = target.message_id ? velta::normalize_message_id(*target.message_id) : std::string();
    if (target_id.empty() || holds_any(target_id, "<> \r\n"))
        return AppError::invalid(std::string(localized("message sans identifiant : réaction impossible",
                                                       "message without an ID: cannot react",
                                                       "Nachricht ohne Kennung: keine Reaktion möglich")));

    std::string line;
    for (const auto& e : emoji) {
        if (!line.empty()) line += ' ';
        line += e;
    }
    const std::string subject = encode_header_word(reply_subject(target.subject));
    std::string from = account.email;
    if (account.display_name && !trim_unicode_space(*account.display_name).empty())
        from = fmt::format("{} <{}>", encode_header_word(*account.display_name), account.email);

    std::vector<std::string> refs;
    for (const auto& r : target.references) {
        std::string id = velta::normalize_message_id(r);
        if (id.empty() || holds_any(id, "\r\n")) continue;
        refs.push_back(std::move(id));
    }
    if (std::find(refs.begin(), refs.end(), target_id) == refs.end()) refs.push_back(target_id);
    std::string references;
    for (const auto& r : refs) {
        if (!references.empty()) references += "\r\n ";
        references += "<" + r + ">";
    }

    const std::string quote = quote_of(target.body_text);
    std::string fallback;
    if (quote.empty()) {
        fallback = line + "\r\n";
    } else {
        switch (ui_language()) {
            case UiLanguage::English: fallback = fmt::format("{}\r\n\r\nin reaction to: \xE2\x80\x9C{}\xE2\x80\x9D\r\n", line, quote); break;
            case UiLanguage::German: fallback = fmt::format("{}\r\n\r\nals Reaktion auf: \xE2\x80\x9E{}\xE2\x80\x9C\r\n", line, quote); break;
            default: fallback = fmt::format("{}\r\n\r\nen réaction à : « {} »\r\n", line, quote); break;
        }
    }

    ReactionMail mail;
    mail.message_id = make_message_id(account.email);
    mail.to = to;
    const std::string boundary = "corvane-reaction-" + uuid_v4_hex();
    std::string& raw = mail.raw;
    raw += fmt::format("From: {}\r\nTo: <{}>\r\n", from, to);
    raw += fmt::format("Subject: {}\r\n", subject);
    raw += fmt::format("Date: {}\r\n", rfc2822_local_date(when));
    raw += fmt::format("Message-ID: {}\r\n", mail.message_id);
    raw += fmt::format("In-Reply-To: <{}>\r\nReferences: {}\r\n", target_id, references);
    raw += "MIME-Version: 1.0\r\n";
    raw += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", boundary);
    raw += fmt::format(
        "--{}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: reaction\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n",
        boundary);
    raw += base64_lines(line + "\r\n");
    raw += fmt::format("\r\n--{}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                       boundary);
    raw += base64_lines(fallback);
    raw += fmt::format("\r\n--{}--\r\n", boundary);
    return mail;
}

std::optional<MailReaction> reaction_emoji_from_body(const ParsedMessage& message) {
    const MessagePart* part = nullptr;
    for (const auto& p : message.parts) {
        if (p.disposition && ascii_lower(p.disposition->type) == "reaction") {
            part = &p;
            break;
        }
    }
    if (!part) return std::nullopt;
    std::string text;
    switch (part->kind) {
        case BodyKind::Text: text = part->content; break;
        case BodyKind::Binary:
        case BodyKind::InlineBinary:
            for (UChar32 c : code_points(part->content)) append_utf8(text, c);
            break;
        default: return std::nullopt;
    }
    std::string_view rest = text;
    std::string_view first;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = trim_unicode_space(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty()) {
            first = line;
            break;
        }
    }
    auto tokens = split_emoji_tokens(first);
    if (tokens.empty() || tokens.size() > kMaxReactionEmoji) return std::nullopt;
    for (const auto& t : tokens)
        if (!is_emoji_token(t)) return std::nullopt;
    MailReaction r;
    r.emoji = std::move(tokens);
    if (auto irt = message.in_reply_to(); !irt.empty()) r.target = irt.front();
    return r;
}

}  // namespace velta::mail
