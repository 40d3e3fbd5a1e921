/*
 * Decides whether a mail's key may be taken for its sender, refusing at the first check that
 * fails. The candidate check ends in a fingerprint or a reason, but does not look for foreign
 * packet kinds; the caller has to run that test as well.
 */
#include "mail/security/autocrypt_candidate.h"

#include "core/unicode_trim.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/pgp/packets.h"
#include "mail/security/utf8_check.h"
#include "message/dmarc_pass.h"

namespace velta::mail {

// An empty packet list passes, so true does not show that there is a key.
bool autocrypt_packets_importable(ByteView key_data) {
    for (const PgpPacket& p : pgp_list_packets(key_data))
        if (p.tag != 6 && p.tag != 14 && p.tag != 13 && p.tag != 2) return false;
    return true;
}

std::variant<std::string, AutocryptRefusal> autocrypt_key_candidate(ByteView key_data, std::string_view addr,
                                                                    const std::optional<AuthResults>& results) {
    if (!results || !search::dmarc_passes_for_address(*results, addr)) return AutocryptRefusal::NotAuthenticated;
    const auto packets = pgp_list_packets(key_data);
    if (packets.empty()) return AutocryptRefusal::Malformed;
    std::size_t keys = 0;
    // Subkeys (tag 14) do not count, so one primary key with several subkeys still gives 1.
    for (const auto& p : packets) keys += p.tag == 6;
    if (keys != 1) return AutocryptRefusal::NotOneKey;
    std::string want(trim_unicode_whitespace(addr));
    for (char& c : want)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool any_uid = false;
    // Every user ID has to name the sender: one matching and one foreign address refuse the whole
    // key.
    for (const auto& p : packets) {
        if (p.tag != 13) continue;
        any_uid = true;
        const std::string_view text(reinterpret_cast<const char*>(p.body.data()), p.body.size());
        if (!is_valid_utf8(p.body)) return AutocryptRefusal::AddressMismatch;
        const auto email = uid_email(text);
        if (!email || *email != want) return AutocryptRefusal::AddressMismatch;
    }
    if (!any_uid) return AutocryptRefusal::AddressMismatch;
    auto fp = pgp_key_fingerprint(key_data);
    if (!fp) return AutocryptRefusal::Malformed;
    return std::move(*fp);
}

}  // namespace velta::mail
