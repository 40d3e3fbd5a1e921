/*
 * Reads the header value twice, once with quotes inside comments taken as plain text and once as
 * real quoting, and falls back to a record with dmarc "fail" unless both readings give the same
 * tokens. The tokens are split into groups at ";", and a group whose first token is a name-value
 * pair becomes one method result, with its later pairs as properties. Several results for one
 * method are then reduced to a single word by severity. The DMARC domain is kept only when the
 * dmarc results all agree on it.
 */
#include "message/auth_results.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <memory>

#include "text/unicode_text.h"

namespace velta::search {
namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view s) { return std::string(mail::trim_unicode_space(s)); }

bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

using Tokens = std::vector<AuthToken>;
using Group = std::vector<AuthToken>;

// Joins "name = value" written with white space around the "=".
void join_split_pairs(Group& g) {
    // Each erase shifts the later tokens under a and b, so the scan starts again from the front
    // after a join. "spf", "=", "pass" first becomes "spf=" with equals_pos 3, then "spf=pass".
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t i = 0; i + 1 < g.size(); ++i) {
            AuthToken& a = g[i];
            AuthToken& b = g[i + 1];
            if (a.kind == AuthToken::Kind::Word && b.kind == AuthToken::Kind::NameValue && b.text.starts_with("=")) {
                a.equals_pos = a.text.size();
                a.text += b.text;
                a.kind = AuthToken::Kind::NameValue;
                g.erase(g.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                changed = true;
                break;
            }
            if (a.kind == AuthToken::Kind::NameValue && a.text.size() == a.equals_pos + 1 &&
                b.kind == AuthToken::Kind::Word) {
                a.text += b.text;
                g.erase(g.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                changed = true;
                break;
            }
        }
    }
}

// Names are lower-cased for lookup while values keep their case; words without "=" are passed over
// and duplicates stay in header order. The caller passes 1 for from, which leaves out the method's
// own pair.
std::vector<std::pair<std::string, std::string>> collect_auth_properties(const Group& g, std::size_t from) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = from; i < g.size(); ++i) {
        if (g[i].kind != AuthToken::Kind::NameValue) continue;
        out.emplace_back(lower_ascii(g[i].text.substr(0, g[i].equals_pos)), g[i].text.substr(g[i].equals_pos + 1));
    }
    return out;
}

bool has_property(const AuthMethodResult& r, std::string_view name) {
    for (const auto& [k, v] : r.properties)
        if (k == name) return true;
    return false;
}

// Keeps the most severe result of the method, or none when it does not occur. With pass_wins a
// single "pass" settles it: "fail" and "pass" give "pass" for dkim but "fail" for dmarc. With
// mailfrom_filter, once one result has smtp.mailfrom, those without it no longer count.
std::optional<std::string> pick(const std::vector<AuthMethodResult>& results, std::string_view method,
                                bool pass_wins, bool mailfrom_filter) {
    bool any_mailfrom = false;
    if (mailfrom_filter)
        for (const auto& r : results)
            if (r.method == method && has_property(r, "smtp.mailfrom")) any_mailfrom = true;
    std::optional<std::string> best;
    int best_code = -1;
    for (const auto& r : results) {
        if (r.method != method) continue;
        if (any_mailfrom && !has_property(r, "smtp.mailfrom")) continue;
        if (pass_wins && r.result == "pass") return std::string("pass");
        const int code = parse_auth_verdict(r.result);
        // On equal severity the later word wins: "neutral" then "policy", both 2, gives "policy".
        // The start value -1 lets a "pass", which is 0, be taken.
        if (code >= best_code) {
            best_code = code;
            best = r.result;
        }
    }
    return best;
}

// Keeps at most the leading word as the server id, and not even that when it holds "=". "mx1;
// spf=pass (x" gives the id "mx1" and dmarc "fail"; the spf result is not kept.
AuthResults malformed(std::string_view value) {
    AuthResults r;
    value = mail::trim_unicode_space_start(value);
    std::size_t end = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(value.data());
    const auto n = static_cast<std::int64_t>(value.size());
    std::int64_t i = 0;
    while (i < n) {
        const std::int64_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (is_white(c) || c == '"' || c == '(' || c == ';') {
            i = at;
            break;
        }
    }
    end = static_cast<std::size_t>(i);
    const std::string_view word = value.substr(0, end);
    if (!word.empty() && word.find('=') == std::string_view::npos) r.authserv_id = lower_ascii(word);
    r.dmarc = "fail";
    return r;
}

}  // namespace

// Compares exactly, so the word must already be lower case. An unknown word, "permerror" among
// them, ranks 5: worse than "softfail", better than "fail".
int parse_auth_verdict(std::string_view w) {
    if (w == "pass") return 0;
    if (w == "none") return 1;
    if (w == "neutral" || w == "policy") return 2;
    if (w == "temperror") return 3;
    if (w == "softfail") return 4;
    if (w == "fail") return 6;
    return 5;
}

// Returns none for an unclosed comment or quote, a ")" or "\" outside both, or a backslash with
// nothing after it. The flag decides whether quotes inside a comment hide parentheses: (")") is
// one comment with it, but without it the first ")" closes the comment and the second quote opens
// a string that never ends.
std::optional<std::vector<AuthToken>> tokenize_auth_results(std::string_view value, bool quotes_in_comments) {
    Tokens out;
    std::optional<AuthToken> cur;
    int depth = 0;
    // Serves comments and plain text alike without mixing them up: a "(" opens a comment only
    // while this is false, and a ")" closes one only while it is false.
    bool quoted = false;
    auto emit = [&] {
        if (cur) out.push_back(std::move(*cur));
        // A moved-from optional still holds a value, so without the reset the next character would
        // be added to the old token.
        cur.reset();
    };
    auto append = [&](std::string_view ch) {
        if (!cur) cur = AuthToken{};
        cur->text.append(ch);
    };
    const auto* p = reinterpret_cast<const std::uint8_t*>(value.data());
    const auto n = static_cast<std::int64_t>(value.size());
    std::int64_t i = 0;
    auto next_char = [&](std::string_view& ch) -> UChar32 {
        const std::int64_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        ch = value.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
        // Ill-formed bytes become U+FFFD, so token text is valid UTF-8 whatever the header holds.
        if (c < 0) {
            ch = "\xEF\xBF\xBD";
            c = 0xFFFD;
        }
        return c;
    };
    while (i < n) {
        std::string_view ch;
        const UChar32 c = next_char(ch);
        if (depth > 0) {
            if (c == '\\') {
                if (i >= n) return std::nullopt;
                std::string_view skipped;
                next_char(skipped);
            } else if (c == '"' && quotes_in_comments) {
                quoted = !quoted;
            } else if (quoted) {
                // skipped
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
            continue;
        }
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i >= n) return std::nullopt;
                std::string_view lit;
                next_char(lit);
                append(lit);
            } else {
                append(ch);
            }
            continue;
        }
        if (is_white(c)) {
            emit();
        } else if (c == ';') {
            emit();
            out.push_back(AuthToken{AuthToken::Kind::Separator, ";", 0});
        } else if (c == '(') {
            emit();
            depth = 1;
        } else if (c == ')' || c == '\\') {
            return std::nullopt;
        } else if (c == '"') {
            // The token starts at the quote, so an empty quoted string still gives an empty word,
            // and quoted text joins what touches it: a"b" is the word ab.
            if (!cur) cur = AuthToken{};
            quoted = true;
        } else if (c == '=') {
            if (!cur) {
                cur = AuthToken{AuthToken::Kind::NameValue, "", 0};
            } else if (cur->kind == AuthToken::Kind::Word) {
                // Only the first unquoted "=" sets the split: a=b=c keeps equals_pos 1 and the
                // value "b=c". A quoted "=" goes through append and leaves the kind alone.
                cur->kind = AuthToken::Kind::NameValue;
                cur->equals_pos = cur->text.size();
            }
            cur->text.push_back('=');
        } else {
            append(ch);
        }
    }
    if (depth > 0 || quoted) return std::nullopt;
    emit();
    return out;
}

std::optional<std::string> normalize_domain(std::string_view domain) {
    std::string_view d = mail::trim_unicode_space(domain);
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    if (d.empty()) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &err), uidna_close);
    if (U_FAILURE(err)) return std::nullopt;
    std::string out(d.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    err = U_ZERO_ERROR;
    const int32_t len = uidna_nameToASCII_UTF8(idna.get(), d.data(), static_cast<int32_t>(d.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &err);
    // Non-strict: STD3 rules are off; hyphen and length checks do not refuse.
    const uint32_t refusing = info.errors & ~(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                              UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                              UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
    // A result too long for the buffer also comes back as a failed status, so it gives none
    // instead of a cut-off name.
    if (U_FAILURE(err) || refusing != 0 || len <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    out = lower_ascii(out);
    if (out.empty()) return std::nullopt;
    return out;
}

AuthResults parse_authentication_results(std::string_view value) {
    const auto a = tokenize_auth_results(value, false);
    const auto b = tokenize_auth_results(value, true);
    if (!a || !b || *a != *b) return malformed(value);

    std::vector<Group> groups(1);
    for (const auto& t : *a) {
        if (t.kind == AuthToken::Kind::Separator)
            groups.emplace_back();
        else
            groups.back().push_back(t);
    }
    AuthResults r;
    std::vector<AuthMethodResult> results;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        Group& g = groups[gi];
        if (g.empty()) continue;
        join_split_pairs(g);
        const AuthToken& first = g.front();
        if (first.kind == AuthToken::Kind::NameValue) {
            std::string method = first.text.substr(0, first.equals_pos);
            // Drops a version after the slash: "SPF/1" becomes "spf".
            method = lower_ascii(trimmed(method.substr(0, method.find('/'))));
            const std::string result = lower_ascii(trimmed(first.text.substr(first.equals_pos + 1)));
            if (!method.empty() && !result.empty())
                results.push_back({method, result, collect_auth_properties(g, 1)});
        } else if (first.kind == AuthToken::Kind::Word && gi == 0) {
            // Only the first group can name the server; when it starts with a pair instead, it
            // counts as a method result and the id is not set.
            r.authserv_id = lower_ascii(first.text);
        }
    }
    r.spf = pick(results, "spf", false, true);
    r.dkim = pick(results, "dkim", true, false);
    r.dmarc = pick(results, "dmarc", false, false);
    r.arc = pick(results, "arc", false, false);

    std::optional<std::string> from;
    bool ok = false;
    // Every dmarc result must have a header.from that normalizes to the same domain. One that is
    // absent, refused or different clears what was found and ends the loop, and without dmarc_from
    // dmarc_passes_for_address returns false even for "pass".
    for (const auto& res : results) {
        if (res.method != "dmarc") continue;
        std::optional<std::string> domain;
        for (const auto& [k, v] : res.properties)
            if (k == "header.from") {
                domain = normalize_domain(v);
                break;
            }
        if (!domain || (from && *from != *domain)) {
            ok = false;
            from.reset();
            break;
        }
        from = domain;
        ok = true;
    }
    if (ok) r.dmarc_from = from;
    return r;
}

}  // namespace velta::search
