#pragma once
// The recipient lists of an outgoing protected message: envelope
// addresses, the visible recipients, the blind-copy-only recipients, and the
// recipient-by-recipient OpenPGP key lookups.

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "mail/security/pgp/gpg_runner.h"

namespace velta::mail {

using AddressSet = std::unordered_set<std::string>;

// Bare addresses; the first text the mailbox parser refuses ends the call
// with the invalid kind and the parser's text.
Result<std::vector<std::string>> parse_envelope_recipients(std::span<const std::string> texts);

// To then Cc, as written, repeats kept.
std::vector<std::string> primary_recipients(std::span<const std::string> to, std::span<const std::string> cc);

void normalized_recipient_set(std::span<const std::string> to, std::span<const std::string> cc, AddressSet& set);

// Each blind copy recipient not already visible, once, under its first text.
std::vector<std::string> bcc_only_recipients(std::span<const std::string> bcc, const AddressSet& visible);

// One fingerprint per recipient, in order; none at the first without a key.
std::optional<std::vector<std::string>> openpgp_fingerprints_for_all(std::span<const std::string> recipients,
                                                                     const GpgHome& home);

// The normalized addresses of every recipient gpg has no key for.
std::vector<std::string> recipients_without_openpgp_key(std::span<const std::string> recipients,
                                                        const GpgHome& home);

std::vector<std::string> normalize_addresses(std::span<const std::string> texts);

}  // namespace velta::mail
