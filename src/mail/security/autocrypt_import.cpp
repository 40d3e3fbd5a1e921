/*
 * Takes the key of one mail through its checks, then a look at the sender's current keys, then
 * gpg's import. Each stage can end the call, and nothing reaches the import before all of them
 * have passed. Refusals and the question about a replacement are successful results with a status.
 */
#include "mail/security/autocrypt_import.h"

#include "mail/security/autocrypt_candidate.h"
#include "text/normalize_address.h"
#include "mail/security/pgp/key_import.h"
#include "mail/security/pgp/key_listing.h"

namespace velta::mail {

namespace {
AutocryptImportResult refused(AutocryptRefusal r) {
    AutocryptImportResult out;
    out.status = AutocryptImportResult::Status::Refused;
    out.reason = r;
    return out;
}
}  // namespace

Result<AutocryptImportResult> autocrypt_import_blocking(ByteView key_data, std::string_view autocrypt_addr,
                                                        std::string_view from_address,
                                                        const std::optional<AuthResults>& trusted,
                                                        const std::optional<std::string>& replace,
                                                        const GpgLimits& limits) {
    // The checks, the key listing and the import options all use this one normalized form.
    const std::string sender = normalize_address(from_address);
    if (sender.empty()) return refused(AutocryptRefusal::Malformed);
    auto candidate = autocrypt_key_candidate(key_data, sender, trusted);
    if (auto* r = std::get_if<AutocryptRefusal>(&candidate)) return refused(*r);
    // One sender must not plant a key for another address of a passing domain.
    if (normalize_address(autocrypt_addr) != sender) return refused(AutocryptRefusal::AddressMismatch);
    // Secret keys, attributes or trust packets never travel into the keyring.
    if (!autocrypt_packets_importable(key_data)) return refused(AutocryptRefusal::Malformed);
    const std::string offered = std::get<std::string>(std::move(candidate));

    const auto current = gpg_list_keys(std::nullopt, sender, false, limits);
    // Nothing is imported on this path. The caller gets both sides to show, and an agreed
    // replacement comes in as a new call with `replace` set, which runs every check again.
    if (key_conflicts(current, offered, replace)) {
        AutocryptImportResult ask;
        ask.status = AutocryptImportResult::Status::ConfirmReplace;
        ask.current = *current;
        ask.offered = offered;
        return ask;
    }
    // The only step that returns an error instead of a status.
    VELTA_ASSIGN_OR_RETURN(ImportedKey key, gpg_import_keys(key_data, autocrypt_import_options(sender), limits));
    AutocryptImportResult done;
    done.status = AutocryptImportResult::Status::Imported;
    done.fingerprint = key.fingerprint;
    return done;
}

}  // namespace velta::mail
