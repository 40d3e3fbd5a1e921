#pragma once
// The SMTP envelope of one submission and the one decision both submission
// roads share about addresses that are not plain ASCII.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velta::mail {

struct SmtpEnvelope {
    std::optional<std::string> sender;    // MAIL FROM; absent gives "<>"
    std::vector<std::string> recipients;  // one RCPT TO each, in this order

    bool operator==(const SmtpEnvelope&) const = default;
};

// What an envelope needs of the server for its addresses.
enum class InternationalAddresses { NothingToAdd, AddSmtpUtf8 };

// Nothing to add for an ASCII envelope; SMTPUTF8 when some address is not
// ASCII and the server offers it; otherwise the localized refusal naming
// those addresses (sender first, then the recipients in order).
Result<InternationalAddresses> smtp_check_international_addresses(const SmtpEnvelope& envelope,
                                                                  bool server_offers_smtputf8);

}  // namespace velta::mail
