/*
 * Picks the fingerprint to use for an address by asking gpg for a colon listing and ranking the
 * keys in it. gpg_list_keys normalizes the address and runs gpg, and choose_key_from_listing does
 * the choosing on text alone. The other functions split records, decode user IDs and compare
 * fingerprints, and they share no state.
 */
#include "mail/security/pgp/key_listing.h"

#include <limits>

#include "core/unicode_trim.h"
#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/gpg_text.h"
#include "core/ascii_case.h"

namespace velta::mail {

namespace {

std::string ascii_lower_copy(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives -1 for a character that is not a hex digit, which the unescaping tests before it computes
// a byte.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Matches a field of exactly one of these letters; such a key or user ID is passed over when
// choosing. An empty field is not unusable, it only ranks lowest.
bool unusable_validity(std::string_view v) {
    return v.size() == 1 && std::string_view("deinr").find(v[0]) != std::string_view::npos;
}

int validity_rank(std::string_view v) {
    if (v.size() != 1) return 0;
    switch (v[0]) {
        case 'u': return 3;
        case 'f': return 2;
        case 'm': return 1;
        default: return 0;
    }
}

// Reads a creation time for sorting. Empty, non-numeric or overflowing text gives 0 instead of an
// error, so a key with an unreadable date stays in the running but loses a tie to one with a
// positive date.
std::int64_t signed_or_zero(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    const std::uint64_t limit = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                    : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (limit - d) / 10) return 0;
        v = v * 10 + d;
    }
    return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// One primary key while the listing is read. The defaults describe a key that cannot be chosen, so
// a record has to earn both flags.
struct Candidate {
    std::optional<std::string> fingerprint;
    std::int64_t created = 0;
    bool can_encrypt = false;
    bool address_matches = false;
    int rank = 0;
};

}  // namespace

// The result has at least one element, even for an empty line, so f[0] is valid for callers.
// "a::b" gives "a", "" and "b".
std::vector<std::string_view> colon_fields(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t c = line.find(':', pos);
        if (c == std::string_view::npos) {
            f.push_back(line.substr(pos));
            return f;
        }
        f.push_back(line.substr(pos, c - pos));
        pos = c + 1;
    }
}

std::string gpg_colon_unescape(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "\x3a" becomes 3 * 16 + 10 = 58, a colon. An incomplete escape or one without two hex
        // digits is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex_value(s[i + 2]) >= 0 &&
            hex_value(s[i + 3]) >= 0) {
            bytes += static_cast<char>(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3]));
            i += 3;
            continue;
        }
        bytes += s[i];
    }
    // The UTF-8 check must wait until all escapes are decoded, since one character may be spread
    // over several: "\xc3\xa9" is a single letter, but neither byte is valid alone.
    return gpg_text(bytes);
}

std::optional<std::string> uid_email(std::string_view uid) {
    std::string_view cand = uid;
    // Uses the last pair of angle brackets, so a "<" inside the name does not hide the address.
    // Without a proper pair the whole text is tried.
    const auto lt = uid.rfind('<');
    const auto gt = uid.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) cand = uid.substr(lt + 1, gt - lt - 1);
    cand = trim_unicode_whitespace(cand);
    if (cand.find('@') == std::string_view::npos) return std::nullopt;
    return ascii_lower_copy(cand);
}

std::optional<std::string> uid_display_name(std::string_view uid) {
    const auto lt = uid.find('<');
    std::string_view name = trim_unicode_whitespace(lt == std::string_view::npos ? uid : uid.substr(0, lt));
    // A user ID that is only an address has no display name; the "@" test keeps the address from
    // being shown as one.
    if (name.empty() || name.find('@') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

std::vector<std::string> listing_fingerprints(std::string_view listing) {
    std::vector<std::string> out;
    for (std::string_view line : text_lines(listing)) {
        if (!line.starts_with("fpr:")) continue;
        const auto f = colon_fields(line);
        // A short record adds an empty string, so the result has one entry for each fpr line,
        // those of subkeys included.
        out.push_back(f.size() >= 10 ? std::string(f[9]) : std::string());
    }
    return out;
}

// With no stored key nothing can be replaced. Otherwise the offered key must equal the stored one
// or the accepted one, ignoring ASCII case; accepting one key does not cover a different one.
bool key_conflicts(const std::optional<std::string>& stored, std::string_view offered,
                   const std::optional<std::string>& accepted) {
    if (!stored) return false;
    if (ascii_iequals(*stored, offered)) return false;
    return !(accepted && ascii_iequals(*accepted, offered));
}

// The address must already be trimmed and lower-cased, because it is compared exactly with the
// lower-cased result of uid_email.
std::optional<std::string> choose_key_from_listing(std::string_view listing, std::string_view address, bool secret) {
    const std::string_view key_type = secret ? "sec" : "pub";
    const std::string_view foreign_type = secret ? "pub" : "sec";
    std::vector<Candidate> cands;
    // Guards cands.back(): fpr and uid records before the first key are ignored.
    bool current = false;
    for (std::string_view line : text_lines(listing)) {
        const auto f = colon_fields(line);
        if (f[0].size() != 3) continue;
        const auto field = [&](std::size_t n) { return n <= f.size() ? f[n - 1] : std::string_view(); };
        if (f[0] == key_type) {
            Candidate c;
            const std::string_view validity = field(2);
            if (!unusable_validity(validity)) {
                const std::string_view caps = field(12);
                // In the capability field a capital "E" means the key as a whole can encrypt, and
                // a capital "D" means it is disabled. Lower-case letters describe the primary key
                // alone and do not count here.
                c.can_encrypt = caps.find('E') != std::string_view::npos && caps.find('D') == std::string_view::npos;
            }
            c.rank = validity_rank(validity);
            c.created = signed_or_zero(field(6));
            cands.push_back(std::move(c));
            current = true;
        } else if (f[0] == foreign_type) {
            // A key of the other kind gets a placeholder that cannot be chosen. Without it, its
            // fpr and uid records would be credited to the key before it.
            cands.push_back(Candidate{});
            current = true;
        } else if (f[0] == "fpr") {
            // Only the first fingerprint is kept. The primary key's record comes before those of
            // its subkeys, which therefore do not replace it.
            if (current && !cands.back().fingerprint && f.size() >= 10 && !f[9].empty())
                cands.back().fingerprint = std::string(f[9]);
        } else if (f[0] == "uid") {
            if (!current) continue;
            // A revoked or expired user ID cannot make the key match, even when its address is
            // right.
            if (f.size() >= 2 && unusable_validity(f[1])) continue;
            const std::string uid = f.size() >= 10 ? gpg_colon_unescape(f[9]) : std::string();
            if (auto e = uid_email(uid); e && *e == address) cands.back().address_matches = true;
        }
    }
    const Candidate* best = nullptr;
    for (const Candidate& c : cands) {
        if (!c.can_encrypt || !c.address_matches) continue;
        // Validity outweighs age: rank 3 created at 50 beats rank 2 created at 100. At equal rank
        // the newer key wins, and with equal dates the one later in the listing.
        if (!best || c.rank > best->rank || (c.rank == best->rank && c.created >= best->created)) best = &c;
    }
    // If the best key has no fingerprint the answer is none; the next best is not tried.
    return best ? best->fingerprint : std::nullopt;
}

std::optional<std::string> gpg_list_keys(const GpgHome& home, std::string_view address, bool secret,
                                         const GpgLimits& limits) {
    const std::string addr = ascii_lower_copy(trim_unicode_whitespace(address));
    // The address is put between angle brackets below, so a bracket or line break of its own would
    // change what the selector means.
    if (addr.empty() || addr.find_first_of("<>\r\n") != std::string::npos) return std::nullopt;
    GpgInvocation inv;
    inv.args = gpg_base_args(home);
    // The brackets ask gpg for an exact address match, and "--" keeps the selector from being read
    // as an option.
    inv.args.insert(inv.args.end(),
                    {"--with-colons", secret ? "--list-secret-keys" : "--list-keys", "--", "<" + addr + ">"});
    inv.deadline = limits.listing;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    // Only a failed run is tested here. The exit code is not consulted, since a listing without a
    // usable key gives none anyway.
    if (r.error) return std::nullopt;
    return choose_key_from_listing(gpg_text(r.exit.out), addr, secret);
}

}  // namespace velta::mail
