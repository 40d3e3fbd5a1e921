/*
 * Rewrites mail markup through a chain of text passes in which each takes the previous result: cut
 * to the cap, embed cid images, remove active markup, disable remote references, run the
 * allowlist, prepend the policy element. Regex passes share bh_replace_each and its callback;
 * element removal and CSS url() use hand-written forward scanners. They copy unchanged stretches
 * between a `copied` mark and the next edit, then append the tail. Nothing is kept between calls
 * except the compiled patterns.
 */
#include "bridge/bridged_html.h"

#include <optional>
#include <unordered_map>

#include "bridge/html_allowlist.h"
#include "core/regex.h"
#include "text/unicode_text.h"
#include "text/utf8_lossy.h"

namespace velta::bridge {

namespace {

// Every search on mail text is capped: a pattern that would backtrack without
// end finds nothing instead, and the allowlist pass still cleans the text.
constexpr RegexLimits kMailRegexLimits{.match_limit = 1'000'000, .depth_limit = 10'000};

// Each pattern is a function-local static, compiled at first use and then shared. Double and
// single quotes have separate patterns so that the other quote may occur inside the value:
// onclick="go('a')" goes as one piece.
const Regex& handler_double_pattern() {
    static const Regex re(R"RE((?i)\son[A-Za-z0-9_]+\s*=\s*"[^"]*")RE", kMailRegexLimits);
    return re;
}
const Regex& handler_single_pattern() {
    static const Regex re(R"RE((?i)\son[A-Za-z0-9_]+\s*=\s*'[^']*')RE", kMailRegexLimits);
    return re;
}
const Regex& script_scheme_pattern() {
    static const Regex re("(?i)javascript:", kMailRegexLimits);
    return re;
}
const Regex& cid_pattern() {
    static const Regex re(R"RE((?i)cid:([^"')\s>]+))RE", kMailRegexLimits);
    return re;
}
// Group 2 holds a double-quoted value and group 3 a single-quoted one; a match sets exactly one of
// them, and the caller tells the quote from that.
const Regex& resource_attribute_pattern() {
    static const Regex re(R"RE((?i)\b(src|srcset|poster|background)\s*=\s*(?:"([^"']*)"|'([^"']*)'))RE",
                          kMailRegexLimits);
    return re;
}
const Regex& remote_address_pattern() {
    static const Regex re(R"RE((?i)^\s*(?:https?:)?//)RE", kMailRegexLimits);
    return re;
}

// Length of the Unicode white-space character at `pos`, 0 when there is none.
std::size_t bh_space_len(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    // Reads past the end give 0, which equals none of the bytes compared below, so a sequence cut
    // off by the end of the text is no space.
    auto at = [&](std::size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::size_t bh_skip_space(std::string_view s, std::size_t pos) {
    while (std::size_t n = bh_space_len(s, pos)) pos += n;
    return pos;
}

// Bytes taken by `word` (ASCII lower case) at `pos` under case folding, where
// "s" also matches the long s U+017F; 0 when it does not stand there.
std::size_t bh_word_at(std::string_view s, std::size_t pos, std::string_view word) {
    std::size_t i = pos;
    for (char w : word) {
        if (i >= s.size()) return 0;
        const char c = s[i];
        if (c == w || (c >= 'A' && c <= 'Z' && c + 32 == w)) {
            ++i;
        } else if (w == 's' && s.substr(i, 2) == "\xC5\xBF") {
            i += 2;
        } else {
            return 0;
        }
    }
    return i - pos;
}

// "<\s*/\s*NAME\s*>" at or after `from`: its begin and end.
std::optional<std::pair<std::size_t, std::size_t>> bh_find_closing(std::string_view s, std::size_t from,
                                                                   std::string_view name) {
    for (std::size_t lt = s.find('<', from); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
        std::size_t p = bh_skip_space(s, lt + 1);
        if (p >= s.size() || s[p] != '/') continue;
        p = bh_skip_space(s, p + 1);
        const std::size_t n = bh_word_at(s, p, name);
        if (!n) continue;
        p = bh_skip_space(s, p + n);
        if (p < s.size() && s[p] == '>') return std::pair{lt, p + 1};
    }
    return std::nullopt;
}

// "(?i)<\s*NAME[^>]*>(?s:.)*?<\s*/\s*NAME\s*>" removed in one forward scan:
// once no ">" or no closing tag follows a point, no later opening can match,
// so the scan stays linear however many openings stand unclosed.
std::string bh_remove_element(std::string_view s, std::string_view name, bool& changed) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        const std::size_t p = bh_skip_space(s, lt + 1);
        // No word boundary is required after the name, so "<scripts>" counts as an opening too,
        // just as NAME[^>]* says.
        const std::size_t n = bh_word_at(s, p, name);
        if (!n) {
            i = lt + 1;
            continue;
        }
        const std::size_t gt = s.find('>', p + n);
        if (gt == std::string_view::npos) break;
        const auto close = bh_find_closing(s, gt + 1, name);
        if (!close) break;
        if (!changed) out.reserve(s.size());
        changed = true;
        out.append(s.substr(copied, lt - copied));
        copied = close->second;
        i = close->second;
    }
    // `changed` is shared by successive calls. If an earlier one set it and nothing matches here,
    // `copied` is still 0 and the append below returns the whole text.
    if (!changed) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

// Every match of `re` replaced by what `swap` gives (none keeps the match).
template <typename Swap>
std::string bh_replace_each(std::string_view s, const Regex& re, Swap&& swap, bool& changed) {
    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto m = re.find(s, pos);
        if (!m) break;
        std::optional<std::string> repl = swap(*m);
        if (repl) {
            if (!changed) out.reserve(s.size());
            changed = true;
            out.append(s.substr(copied, m->begin - copied)).append(*repl);
            copied = m->end;
        }
        // An empty match would be found again at the same place, so step one byte past it.
        pos = m->end > m->begin ? m->end : m->end + 1;
    }
    if (!changed) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

std::string bh_remove_all(std::string_view s, const Regex& re) {
    bool changed = false;
    return bh_replace_each(s, re, [](const RegexMatch&) { return std::optional<std::string>(""); }, changed);
}

int bh_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; none when an escape is cut short or the bytes are
// not UTF-8.
std::optional<std::string> bh_percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // An escape needs two bytes after the sign: "%4" at the end fails, while "a%40b" yields 4
        // * 16 + 0 = 64, hence "a@b".
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = bh_hex(s[i + 1]);
        const int lo = bh_hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!mail::is_valid_utf8_text(out)) return std::nullopt;
    return out;
}

// Applied both to the attachment's id and to the reference in the markup, so they meet in one
// form: "<Logo@X>" and "logo@x" both give "logo@x". Brackets go before the trim so that blanks
// just inside them are trimmed too.
std::string bh_normal_content_id(std::string_view id) {
    std::string bare;
    bare.reserve(id.size());
    for (char c : id)
        if (c != '<' && c != '>') bare.push_back(c);
    return mail::unicode_lower(mail::trim_unicode_space(bare));
}

bool bh_is_remote(std::string_view value) { return remote_address_pattern().is_match(value); }

// P9's url(...) without backtracking. A bare or quoted address ends at the
// first quote or parenthesis, so the position of the next one is remembered
// and shared by every "url(" before it.
struct CssUrlScan {
    std::string_view s;
    std::size_t memo_from = std::string_view::npos;
    std::size_t memo_at = std::string_view::npos;

    // Invariant: no quote or ")" stands from memo_from up to memo_at, or up to the end when
    // memo_at is npos. Any p in that range therefore has the same answer. In "url(url(x'" the
    // first call searches from 4 and finds 9; the second asks from 8 and gets 9 without a search.
    std::size_t next_stop(std::size_t p) {
        if (memo_from != std::string_view::npos && p >= memo_from &&
            (memo_at == std::string_view::npos || p <= memo_at))
            return memo_at;
        memo_from = p;
        memo_at = s.find_first_of("\"')", p);
        return memo_at;
    }

    struct Hit {
        std::size_t begin, end;
        std::string_view address;
    };

    std::optional<Hit> find(std::size_t from) {
        for (std::size_t u = s.find_first_of("uU", from); u != std::string_view::npos;
             u = s.find_first_of("uU", u + 1)) {
            if (bh_word_at(s, u + 1, "rl") != 2 || u + 3 >= s.size() || s[u + 3] != '(') continue;
            const std::size_t open = u + 4;
            const std::size_t q = bh_skip_space(s, open);
            if (q >= s.size()) return std::nullopt;
            const char c = s[q];
            if (c == '"' || c == '\'') {
                const std::size_t stop = next_stop(q + 1);
                // Without a stop from here on, no later "url(" can be closed either, so the whole
                // search ends.
                if (stop == std::string_view::npos) return std::nullopt;
                // The stop must be the opening quote again and the address not empty; a different
                // quote or a ")" inside the quotes makes this no hit.
                if (stop > q + 1 && s[stop] == c) {
                    const std::size_t r = bh_skip_space(s, stop + 1);
                    if (r < s.size() && s[r] == ')') return Hit{u, r + 1, s.substr(q + 1, stop - q - 1)};
                }
                continue;
            }
            if (c == ')') {
                // Only blanks inside: the address is those blanks, never remote.
                continue;
            }
            const std::size_t stop = next_stop(q);
            if (stop == std::string_view::npos) return std::nullopt;
            // A bare address reaches up to the parenthesis, trailing blanks included; a quote
            // inside it rules the hit out.
            if (s[stop] == ')') return Hit{u, stop + 1, s.substr(q, stop - q)};
        }
        return std::nullopt;
    }
};

std::string bh_cut_to_cap(std::string_view html) {
    if (html.size() <= kBridgedHtmlCap) return std::string(html);
    // Step back while the cut would fall on a continuation byte (10xxxxxx). For a three-byte
    // character starting at cap - 1, end moves from cap to cap - 1 and the character is dropped
    // whole.
    std::size_t end = kBridgedHtmlCap;
    while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) --end;
    return std::string(html.substr(0, end));
}

}  // namespace

std::string bridge_inline_cid_images(std::string_view html, const std::vector<Attachment>& attachments) {
    // Points into `attachments`, which outlives the map. When two usable attachments share a
    // normalised id, the later one wins.
    std::unordered_map<std::string, const Attachment*> by_id;
    for (const auto& a : attachments)
        if (a.content_id && a.content_base64) by_id[bh_normal_content_id(*a.content_id)] = &a;
    if (by_id.empty()) return std::string(html);
    bool changed = false;
    return bh_replace_each(
        html, cid_pattern(),
        [&](const RegexMatch& m) -> std::optional<std::string> {
            const std::string_view ref = *m.group(1);
            const auto decoded = bh_percent_decoded(ref);
            // A reference that does not decode is looked up as written; one without an attachment
            // keeps its cid: text.
            const auto it = by_id.find(bh_normal_content_id(decoded ? std::string_view(*decoded) : ref));
            if (it == by_id.end()) return std::nullopt;
            return "data:" + it->second->mime + ";base64," + *it->second->content_base64;
        },
        changed);
}

std::string bridge_strip_active_content(std::string_view html) {
    bool changed = false;
    std::string out = bh_remove_element(html, "script", changed);
    out = bh_remove_element(out, "iframe", changed);
    out = bh_remove_element(out, "object", changed);
    out = bh_remove_all(out, handler_double_pattern());
    out = bh_remove_all(out, handler_single_pattern());
    return bh_remove_all(out, script_scheme_pattern());
}

RemoteBlocked bridge_block_remote_content(std::string_view html) {
    RemoteBlocked r;
    bool changed = false;
    std::string step1 = bh_replace_each(
        html, resource_attribute_pattern(),
        [&](const RegexMatch& m) -> std::optional<std::string> {
            const bool dq = m.group(2).has_value();
            const std::string_view value = dq ? *m.group(2) : *m.group(3);
            if (!bh_is_remote(value)) return std::nullopt;
            r.blocked = true;
            const char quote = dq ? '"' : '\'';
            // The value and its quote are kept and only the name changes: SRC = "//h/a" becomes
            // data-blocked-src="//h/a", with the blanks around the equals sign gone.
            return "data-blocked-" + mail::ascii_lower(*m.group(1)) + "=" + quote + std::string(value) + quote;
        },
        changed);
    std::string out;
    // The scan and its hits are views into step1, which must stay unchanged until the loop is
    // done; only then may it be moved into `out`.
    CssUrlScan scan{step1};
    std::size_t copied = 0;
    std::size_t pos = 0;
    bool css_changed = false;
    while (auto hit = scan.find(pos)) {
        pos = hit->end;
        if (!bh_is_remote(hit->address)) continue;
        if (!css_changed) out.reserve(step1.size());
        css_changed = true;
        r.blocked = true;
        // The whole url(...) is replaced, so "background:url(//h/a)" becomes "background:none".
        out.append(std::string_view(step1).substr(copied, hit->begin - copied)).append("none");
        copied = hit->end;
    }
    if (css_changed) {
        out.append(std::string_view(step1).substr(copied));
    } else {
        out = std::move(step1);
    }
    r.html = r.blocked ? std::string(kBridgeCspElement) + out : std::move(out);
    return r;
}

std::string bridge_sanitize_html(std::string_view html, const std::vector<Attachment>& attachments) {
    if (html.empty()) return {};
    std::string capped = bh_cut_to_cap(html);
    // Runs before the blocking step because the data URLs it writes are not remote and pass
    // through it. The cap came first, so embedded images can take the result beyond it.
    std::string step = bridge_inline_cid_images(capped, attachments);
    step = bridge_strip_active_content(step);
    // The regex steps leave gaps on hostile markup (unquoted handlers,
    // unclosed elements, split schemes, remote srcset candidates): the parser
    // pass closes them, and the policy element guards what CSS might still
    // name.
    std::string blocked = std::move(bridge_block_remote_content(step).html);
    std::string_view body = blocked;
    // The blocking step prefixes the policy element only when it blocked something. Taking it off
    // again keeps it out of the allowlist pass and avoids writing it twice.
    if (body.starts_with(kBridgeCspElement)) body.remove_prefix(kBridgeCspElement.size());
    return std::string(kBridgeCspElement) + html_allowlist(body);
}

}  // namespace velta::bridge
