/*
 * Turns newly arrived mail into notification content: one group per thread with a title, sender
 * lines, a reply target and ids, and from a group the title and body to show.
 * group_new_mail_by_thread filters the summaries and sorts them by uid, and the code that builds a
 * group reads that ascending order as oldest to newest. Titles and reply subjects are stripped of
 * reply and forward prefixes by match_reply_prefix. Ids are hashes of the account id and a key, so
 * a thread with the same key gets the same id again without any state kept here.
 */
#include "notify/notices.h"

#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/message_id.h"
#include "core/ui_language.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

// Entries of both lists must be lower case: is_prefix_word looks them up with the lower-cased
// word, so one written with a capital would never match.
constexpr std::array<std::string_view, 28> kReplyWords = {
    "re", "ré", "ref", "réf", "rif", "res", "aw", "antw", "antwort", "sv", "vs", "odp", "odg", "ynt",
    "atb", "vá", "απ", "σχετ", "ответ", "отв", "回复", "答复", "回覆", "返信", "회신", "رد", "תגובה",
    "תשובה"};
constexpr std::array<std::string_view, 22> kForwardWords = {
    "fw", "fwd", "tr", "wg", "trans", "enc", "rv", "vl", "vb", "pd", "doorst", "ilt", "πρθ",
    "переслано", "пересл", "转发", "轉寄", "轉發", "転送", "전달", "העבר", "تحويل"};

constexpr UChar32 kFullWidthColon = 0xFF1A;
constexpr std::string_view kFullWidthColonUtf8 = "\xEF\xBC\x9A";
// Counted in code points, not bytes: "переслано" is 9 characters but 18 bytes and must still fit.
constexpr std::size_t kMaxPrefixWordChars = 12;
// A round takes off one tag or one prefix, so this bounds the work on a subject stuffed with them;
// what is left after the last round stays in the subject.
constexpr int kMaxPrefixRounds = 20;
constexpr std::size_t kMaxLineChars = 160;

// Decodes the code point at byte `i`, advancing `i`; invalid bytes give U+FFFD.
UChar32 next_char(std::string_view s, std::size_t& i) {
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    // U8_NEXT reads the byte at `pos` before it looks at the length, so callers must keep `i`
    // below the size. Ill-formed input comes back as a negative value.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }

// The counter openers end a word too, so "Re[2]:" and "Re^2:" both give the word "Re".
bool ends_prefix_word(UChar32 c) {
    return is_space(c) || c == '(' || c == ':' || c == '[' || c == '^' || c == kFullWidthColon;
}

// `word` must not be empty, as its first byte is read; match_reply_prefix rules that out. Single
// letters count only as capitals, and re, fw and fwd in any case.
bool is_prefix_word(std::string_view word) {
    if (word == "R" || word == "I") return true;
    std::string lower = unicode_lower(word);
    if (lower == "re" || lower == "fw" || lower == "fwd") return true;
    // Other words starting with a lower-case ASCII letter are taken as ordinary text: "TR: plan"
    // and "Tr: plan" lose their prefix, "tr: plan" keeps it. Words in other scripts, or starting
    // with an accented letter, pass on to the lists.
    if (word.front() >= 'a' && word.front() <= 'z') return false;
    auto in = [&](const auto& words) {
        return std::find(words.begin(), words.end(), lower) != words.end();
    };
    return in(kReplyWords) || in(kForwardWords);
}

std::size_t ascii_digits(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
}

// Skips "[n]", "(n)" or "^n" and the blanks after it; unchanged when none is there.
std::string_view skip_counter(std::string_view rest) {
    if (rest.empty()) return rest;
    char open = rest.front();
    if (open != '[' && open != '(' && open != '^') return rest;
    std::size_t digits = ascii_digits(rest, 1);
    if (digits == 0) return rest;
    std::size_t end = 1 + digits;
    // In "[2]: x" there is one digit, so `end` is 2, the place of the closing bracket, and moves
    // to 3 past it. A caret counter has nothing to close.
    if (open != '^') {
        char close = open == '[' ? ']' : ')';
        if (end >= rest.size() || rest[end] != close) return rest;
        ++end;
    }
    return trim_unicode_space_start(rest.substr(end));
}

std::string_view trim(std::string_view s) { return trim_unicode_space(s); }
bool blank(std::string_view s) { return trim(s).empty(); }

std::string_view unknown_sender_text() {
    return localized("Expéditeur inconnu", "Unknown sender", "Unbekannter Absender");
}
std::string_view no_subject_text() { return localized("(sans objet)", "(no subject)", "(kein Betreff)"); }

std::string account_label(const Account& account) {
    if (account.display_name && !blank(*account.display_name)) return *account.display_name;
    return account.email;
}

std::uint32_t account_summary_id(const Account& account) {
    // The explicit length of nine bytes is needed: built from the literal alone, the view would
    // stop at the leading NUL and be empty.
    static constexpr std::string_view kSummary("\0r\xC3\xA9sum\xC3\xA9", 9);
    return notice_id(account.id, kSummary);
}

// The snippet with its white space collapsed, shortened to 160 characters.
std::string line_text_of_snippet(std::string_view snippet) {
    std::string joined;
    std::size_t i = 0;
    bool pending_space = false;
    while (i < snippet.size()) {
        std::size_t start = i;
        UChar32 c = next_char(snippet, i);
        if (is_space(c)) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing blanks vanish: "  a \n b " becomes "a b".
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        joined.append(snippet.substr(start, i - start));
    }
    if (char_count(joined) <= kMaxLineChars) return joined;
    std::size_t cut = 0;
    // Advances by whole code points, so the cut never splits a UTF-8 sequence. The ellipsis comes
    // on top of the 160 characters.
    for (std::size_t n = 0; n < kMaxLineChars; ++n) next_char(joined, cut);
    std::string shortened(trim_unicode_space(std::string_view(joined).substr(0, cut)));
    // trim_unicode_space also trims the start, which holds no blank here.
    return shortened + "\xE2\x80\xA6";
}

// Picks the id that a thread's messages are likely to share: the first usable reference, else the
// message replied to, else the message's own id. A first message is thus keyed by its own id, and
// a reply that lists it first in its references gets the same key. With no usable id, folder and
// uid make a group of one.
std::string group_key_of(const EmailSummary& s) {
    for (const auto& r : s.references) {
        std::string id = normalize_message_id(r);
        if (!id.empty()) return unicode_lower(id);
    }
    for (const auto* id : {&s.in_reply_to, &s.message_id}) {
        if (!*id) continue;
        std::string n = normalize_message_id(**id);
        if (!n.empty()) return unicode_lower(n);
    }
    return fmt::format("uid:{}:{}", s.folder, s.uid);
}

}  // namespace

// Matches one prefix at the very start, so callers trim first: a leading blank makes the word
// empty and nothing matches. A colon is required, which leaves "Re hello" alone. For "Re[2]:
// Hello", 12 bytes, the word is "Re", the counter and colon go, "Hello" remains, and the length is
// 12 - 5 = 7, blanks included.
PrefixMatch match_reply_prefix(std::string_view text) {
    std::size_t i = 0;
    std::size_t word_end = std::string_view::npos;
    while (i < text.size()) {
        std::size_t at = i;
        if (ends_prefix_word(next_char(text, i))) {
            word_end = at;
            break;
        }
    }
    if (word_end == std::string_view::npos || word_end == 0) return {};
    std::string_view word = text.substr(0, word_end);
    if (char_count(word) > kMaxPrefixWordChars || !is_prefix_word(word)) return {};

    std::string_view rest = skip_counter(trim_unicode_space_start(text.substr(word_end)));
    if (rest.starts_with(':')) {
        rest.remove_prefix(1);
    } else if (rest.starts_with(kFullWidthColonUtf8)) {
        rest.remove_prefix(kFullWidthColonUtf8.size());
    } else {
        return {};
    }
    rest = trim_unicode_space_start(rest);
    return {true, text.size() - rest.size()};
}

// Peels prefixes until none is left and keeps the first list tag met on the way: "[List] Re:
// [List] Fwd: Hello" becomes "[List] Hello". The result is empty when the subject held nothing but
// prefixes.
std::string notice_subject(std::string_view subject) {
    std::string_view text = trim(subject);
    std::optional<std::string_view> tag;
    for (int round = 0; round < kMaxPrefixRounds; ++round) {
        if (text.starts_with('[')) {
            std::size_t close = text.find(']');
            if (close != std::string_view::npos) {
                std::string_view after = trim_unicode_space_start(text.substr(close + 1));
                // A bracket is dropped as a tag only when a prefix follows it. In "[List] Hello"
                // it stays, since match_reply_prefix finds no word before the bracket and the loop
                // ends.
                if (match_reply_prefix(after).matched) {
                    if (!tag) tag = text.substr(0, close + 1);
                    text = after;
                    continue;
                }
            }
        }
        PrefixMatch m = match_reply_prefix(text);
        if (!m.matched) break;
        text.remove_prefix(m.length);
    }
    std::string_view rest = trim(text);
    if (!tag) return std::string(rest);
    if (rest.empty()) return std::string(*tag);
    return fmt::format("{} {}", *tag, rest);
}

std::uint32_t notice_id(std::string_view a, std::string_view b) {
    std::string input;
    input.reserve(a.size() + 1 + b.size());
    // The line feed marks where `a` ends, so "ab" with "c" and "a" with "bc" hash differently.
    input.append(a).append(1, '\n').append(b);
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), md);
    std::uint32_t v = (std::uint32_t{md[0]} << 24) | (std::uint32_t{md[1]} << 16) |
                      (std::uint32_t{md[2]} << 8) | std::uint32_t{md[3]};
    // Keeps 30 bits and adds one: ids run from 1 to 0x40000000, never 0, and fit a signed 32-bit
    // integer.
    return (v & 0x3FFFFFFFu) + 1;
}

NoticeLine notice_line(const EmailSummary& s) {
    NoticeLine line;
    if (s.from_name && !blank(*s.from_name)) line.sender = *s.from_name;
    else if (s.from_addr) line.sender = *s.from_addr;
    else line.sender = unknown_sender_text();

    if (s.snippet) line.text = line_text_of_snippet(*s.snippet);
    // Also true for a snippet of nothing but blanks, which then falls back to the subject like a
    // missing one.
    if (line.text.empty()) {
        line.text = s.subject && !blank(*s.subject) ? *s.subject : std::string(no_subject_text());
    }
    line.received_at = s.received_at.value_or(0);
    line.uid = s.uid;
    return line;
}

// Expects `messages` oldest first and `account_email_lower` already lower-cased; the title, the
// reply target and the message to open are all sought from the newest end.
NoticeGroup notice_for_thread_group(std::string_view group_key,
                                    const std::vector<const EmailSummary*>& messages,
                                    const Account& account, std::string_view account_email_lower,
                                    std::string_view folder) {
    NoticeGroup g;
    g.account_id = account.id;
    g.account_label = account_label(account);

    // A newest subject of just "Re:" strips to nothing, so the search goes on to older messages
    // before settling for the no-subject text.
    for (auto it = messages.rbegin(); it != messages.rend() && g.title.empty(); ++it) {
        if ((*it)->subject) g.title = notice_subject(*(*it)->subject);
    }
    if (g.title.empty()) g.title = no_subject_text();

    std::size_t first = messages.size() > kNoticeLineLimit ? messages.size() - kNoticeLineLimit : 0;
    for (std::size_t i = first; i < messages.size(); ++i) g.lines.push_back(notice_line(*messages[i]));

    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const EmailSummary& m = **it;
        if (!m.from_addr || m.from_addr->find('@') == std::string::npos) continue;
        // The user's own messages are passed over, so a reply goes to the latest other sender and
        // not back to the account itself.
        if (unicode_lower(*m.from_addr) == account_email_lower) continue;
        g.reply = NoticeReply{
            .to = *m.from_addr,
            .subject = fmt::format("Re: {}", notice_subject(m.subject.value_or(""))),
            .in_reply_to = m.message_id,
            .references = m.references,
            .folder = std::string(folder),
            .uid = m.uid,
        };
        break;
    }

    g.open.account_id = account.id;
    g.open.folder = std::string(folder);
    if (!messages.empty()) g.open.uid = messages.back()->uid;
    g.notice_id = notice_id(account.id, group_key);
    g.summary_id = account_summary_id(account);
    return g;
}

// Seen messages, those with a kind and muted ones raise no notice; an empty `muted` mutes nothing.
// The pointers kept here refer into `summaries`, which is not changed while they are in use.
std::vector<NoticeGroup> group_new_mail_by_thread(const Account& account, std::string_view folder,
                                                  const std::vector<EmailSummary>& summaries,
                                                  const MutedTest& muted) {
    std::vector<const EmailSummary*> kept;
    for (const auto& s : summaries) {
        if (s.seen || s.kind || (muted && muted(s))) continue;
        kept.push_back(&s);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const EmailSummary* a, const EmailSummary* b) { return a->uid < b->uid; });

    // The map sorts by key, so `order` remembers who came first: uids 7, 8 and 9 in threads B, A
    // and B give B with 7 and 9, then A with 8.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const EmailSummary*>> groups;
    for (const EmailSummary* s : kept) {
        std::string key = group_key_of(*s);
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) order.push_back(key);
        it->second.push_back(s);
    }

    std::string email_lower = unicode_lower(account.email);
    std::vector<NoticeGroup> out;
    out.reserve(order.size());
    for (const auto& key : order) {
        out.push_back(notice_for_thread_group(key, groups[key], account, email_lower, folder));
    }
    return out;
}

// Announces a number of messages without showing them. The group has no lines, which is how
// notice_text knows to show just title and account, and its fixed key gives an account the same
// notice id for each such notice.
NoticeGroup new_mail_notice_text(const Account& account, std::string_view folder,
                                 std::uint64_t count) {
    static constexpr std::string_view kCountOnly("\0rel\xC3\xA8ve", 8);
    NoticeGroup g;
    g.account_id = account.id;
    g.account_label = account_label(account);
    g.title = count == 1 ? std::string(localized("Nouveau message", "New message", "Neue Nachricht"))
                         : fmt::format(fmt::runtime(localized("{} nouveaux messages",
                                                              "{} new messages",
                                                              "{} neue Nachrichten")),
                                       count);
    g.open = NoticeOpen{account.id, std::string(folder), std::nullopt};
    g.notice_id = notice_id(account.id, kCountOnly);
    g.summary_id = account_summary_id(account);
    return g;
}

// On a shared uid the fresh line replaces the previous one. Previous uids 3 and 5 with fresh 5 and
// 8 merge to 3, 5 and 8; a limit of 2 then drops 3, as the oldest go first.
std::vector<NoticeLine> merge_notice_lines(const std::vector<NoticeLine>& previous,
                                           const std::vector<NoticeLine>& fresh,
                                           std::size_t limit) {
    std::set<std::uint32_t> fresh_uids;
    for (const auto& l : fresh) fresh_uids.insert(l.uid);
    std::vector<NoticeLine> merged;
    merged.reserve(previous.size() + fresh.size());
    for (const auto& l : previous)
        if (!fresh_uids.contains(l.uid)) merged.push_back(l);
    merged.insert(merged.end(), fresh.begin(), fresh.end());
    std::stable_sort(merged.begin(), merged.end(),
                     [](const NoticeLine& a, const NoticeLine& b) { return a.uid < b.uid; });
    if (merged.size() > limit) merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(limit));
    return merged;
}

NoticeText notice_text(const NoticeGroup& g) {
    const std::size_t n = g.lines.size();
    if (n == 0) return {g.title, g.account_label};
    if (n == 1) {
        const NoticeLine& line = g.lines.front();
        // The line's text may be the raw subject, taken when there was no snippet. Stripped the
        // same way as the title, "Re: Lunch" equals "Lunch" and is not shown twice.
        if (notice_subject(line.text) == g.title)
            return {line.sender, fmt::format("{}\n{}", g.title, g.account_label)};
        return {line.sender, fmt::format("{}\n{}\n{}", g.title, line.text, g.account_label)};
    }
    NoticeText t;
    t.title = fmt::format(fmt::runtime(localized("{} · {} messages", "{} · {} messages",
                                                 "{} · {} Nachrichten")),
                          g.title, n);
    // Lists the last three lines while the title counts them all: with 5 lines the loop starts at
    // index 2.
    for (std::size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
        t.body += fmt::format("{} : {}\n", g.lines[i].sender, g.lines[i].text);
    }
    t.body += g.account_label;
    return t;
}

}  // namespace velta::mail
