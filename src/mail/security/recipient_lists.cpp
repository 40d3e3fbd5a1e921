/*
 * Builds and compares recipient lists, using the normalized address as the common key for set
 * membership and gpg lookups. Functions that return texts as written leave normalizing to the
 * comparison. The visible set given to bcc_only_recipients must therefore hold normalized
 * addresses, as normalized_recipient_set produces them.
 */
#include "mail/security/recipient_lists.h"

#include "mail/outgoing/mailbox.h"
#include "text/normalize_address.h"
#include "mail/security/pgp/key_listing.h"

namespace velta::mail {

Result<std::vector<std::string>> parse_envelope_recipients(std::span<const std::string> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        auto box = parse_mailbox(text);
        // One refused text discards the addresses gathered so far, so a caller never gets a
        // partial envelope.
        if (!box) return AppError::invalid(box.error().inner());
        out.push_back(std::move(box->address));
    }
    return out;
}

std::vector<std::string> primary_recipients(std::span<const std::string> to, std::span<const std::string> cc) {
    std::vector<std::string> out(to.begin(), to.end());
    out.insert(out.end(), cc.begin(), cc.end());
    return out;
}

// Adds to the set without clearing it, so entries already there stay.
void normalized_recipient_set(std::span<const std::string> to, std::span<const std::string> cc, AddressSet& set) {
    for (const auto& t : to) set.insert(normalize_address(t));
    for (const auto& t : cc) set.insert(normalize_address(t));
}

// If the texts normalize to a, b, b and a is visible, only the first text for b is returned.
std::vector<std::string> bcc_only_recipients(std::span<const std::string> bcc, const AddressSet& visible) {
    AddressSet seen;
    std::vector<std::string> out;
    for (const auto& text : bcc) {
        std::string address = normalize_address(text);
        if (!visible.empty() && visible.contains(address)) continue;
        // The address is moved into the set, so it must not be used after this line; the output
        // takes the original text.
        if (!seen.insert(std::move(address)).second) continue;
        out.push_back(text);
    }
    return out;
}

std::optional<std::vector<std::string>> openpgp_fingerprints_for_all(std::span<const std::string> recipients,
                                                                     const GpgHome& home) {
    std::vector<std::string> out;
    out.reserve(recipients.size());
    for (const auto& r : recipients) {
        auto fp = gpg_list_keys(home, normalize_address(r), false);
        // Stops at the first miss, sparing the remaining lookups. An empty recipient list gives an
        // empty vector, not none.
        if (!fp) return std::nullopt;
        out.push_back(std::move(*fp));
    }
    return out;
}

// Unlike the all-or-none lookup above, this goes on after a miss to report the full list, and a
// repeated recipient is repeated in it.
std::vector<std::string> recipients_without_openpgp_key(std::span<const std::string> recipients,
                                                        const GpgHome& home) {
    std::vector<std::string> out;
    for (const auto& r : recipients) {
        std::string address = normalize_address(r);
        if (!gpg_list_keys(home, address, false)) out.push_back(std::move(address));
    }
    return out;
}

std::vector<std::string> normalize_addresses(std::span<const std::string> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(normalize_address(t));
    return out;
}

}  // namespace velta::mail
